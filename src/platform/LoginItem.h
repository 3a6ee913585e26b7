// Opening Lumo when the user signs in: the desktop's autostart entry for this program (an XDG
// autostart file whose Exec line starts the program with "--login"), its status, turning it on
// and off, the one default after onboarding, and recognising a start at login.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "records/WindowPlacement.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::platform {

class DataFolder;

// The running program's path as text (bytes that are not UTF-8 replaced); none when the system
// can't tell it.
std::optional<std::string> program_path_text();

// The program part of a command line: white space trimmed, then the text inside the leading
// double quotes (up to the next unescaped quote, or the whole rest when none closes it), else the
// text up to the first space. Inside the quotes the Exec escapes of desktop entries (\" \` \$ \\)
// stand for the character escaped.
std::string program_from_command(std::string_view command);

// How an entry's command line relates to this program.
struct LoginCommandMatch {
  enum class Kind { NoValue, SameProgram, AnotherProgram };
  Kind kind = Kind::NoValue;
  // With AnotherProgram: the program part of the command, as written.
  std::string program;

  bool operator==(const LoginCommandMatch&) const = default;
};
// Paths are compared exactly (after trimming white space): file names are case-sensitive here
// and "/" is the only separator.
LoginCommandMatch compare_login_command(std::optional<std::string_view> command, std::string_view program);

// The Exec value that starts `program` at login: the path in double quotes, escaped as desktop
// entries require, one space, then "--login".
std::string login_exec_value(std::string_view program);
// The whole autostart file for `program`.
std::string login_entry_text(std::string_view program);

// What an autostart file says: its Exec value (string escapes undone), none when the file has
// none, and whether the desktop switched it off (Hidden=true or X-GNOME-Autostart-enabled=false).
struct LoginEntry {
  std::optional<std::string> exec;
  bool switched_off = false;
};
LoginEntry read_login_entry(std::string_view text);

// Whether any argument after the program's own name is exactly "--login".
bool started_at_login(std::span<const std::string> args);
// The one line a start at login writes: nothing when `at_login` is false.
void log_started_at_login(bool at_login, base::Logger& log);

struct LoginItemPlaces {
  // This program (program_path_text); none when unavailable.
  std::optional<std::string> program;
  // "<config home>/autostart/lumo.desktop", the config home being $XDG_CONFIG_HOME when set to an
  // absolute path, else "~/.config"; none without a home folder.
  std::optional<std::filesystem::path> entry;

  static LoginItemPlaces of_current_user();
};

class LoginItem {
 public:
  LoginItem(LoginItemPlaces places, base::Clock& clock, base::Logger& log);
  // The places of the running program and the current user.
  static LoginItem of_current_user(base::Clock& clock, base::Logger& log);

  // "unavailable" without a program path; "off" without an entry, or with this program's entry
  // switched off; "on" with this program's entry; "other" with another program's. Never fails.
  records::LoginItemStatus read_login_item_status() const;
  // On: writes this program's entry (mode 0644, made atomically; the autostart folder made 0700
  // when missing), which also drops a switch-off. Off: removes the entry (a missing one is no
  // error). Another program's entry is left as it is and refused; the status read afterwards on
  // success.
  Result<records::LoginItemStatus> set_login_item(bool on) const;

 private:
  // The entry as it is now; none when there is no file (or it can't be read).
  std::optional<LoginEntry> read_entry() const;
  LoginCommandMatch match_of(const std::optional<LoginEntry>& entry) const;
  Result<void> write_entry() const;
  Result<void> remove_entry() const;

  LoginItemPlaces m_places;
  base::Clock& m_clock;
  base::Logger& m_log;
};

// Opens the desktop's settings of the programs that start at sign-in, when this desktop has one
// Lumo knows ("gnome-session-properties"); started away from Lumo and not waited for.
Result<void> open_startup_settings(base::Clock& clock, base::Logger& log);

// The default, applied at most once: once onboarding has finished and nothing was offered yet,
// the entry is turned on and "login_item_offered" set (also when turning it on failed). Another
// program's entry only marks the offer made; an unavailable program path waits for a later start.
void offer_login_item(const LoginItem& item, const DataFolder& data, base::Logger& log);

}  // namespace lumo::platform
