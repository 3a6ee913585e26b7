/*
 * Makes the text of Lumo's autostart entry, reads such an entry back, and decides whether its
 * command starts this program. LoginItem reads the entry again for each status and before each
 * change, and refuses to change one that starts another program. Writing quotes the path in
 * login_exec_value and then escapes the result in escape_entry_string; reading has to undo this in
 * reverse, first with unescape_entry_string, then with program_from_command. offer_login_item
 * builds on the same calls to switch the entry on once.
 */
#include "platform/LoginItem.h"

#include "base/Log.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumo::platform {

namespace {

// Written into the entry by login_exec_value and looked for by started_at_login: with a changed
// word, entries already on disk would no longer be recognised as sign-in starts.
constexpr std::string_view kLoginArgument = "--login";
constexpr std::string_view kEntryGroup = "[Desktop Entry]";

// A desktop entry's string value with its escapes undone: \s, \n, \t, \r and \\.
std::string unescape_entry_string(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        // Not a string escape: kept whole, for the Exec quoting to read.
        out += '\\';
        out += next;
    }
  }
  return out;
}

// The reverse for an Exec value written by Lumo: only the characters a string value can't hold
// as they are.
std::string escape_entry_string(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      // Doubles the backslashes that login_exec_value put in as well: a "$" in the path is quoted
      // as "\$" and stands in the file as "\\$".
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// "%%" is a literal percent sign in an Exec value; other field codes are left alone.
void add_exec_char(std::string& out, std::string_view text, std::size_t& i) {
  // Leaves `i` on the last character it used, so the caller's ++i goes on after it: "50%%" gives
  // "50%", while "%f" keeps both characters.
  out += text[i];
  if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
}

bool entry_bool(std::string_view value, bool fallback) {
  value = base::trim(value);
  if (value == "true") return true;
  if (value == "false") return false;
  // Anything but the exact lower-case words gives the fallback. read_login_entry picks fallbacks
  // that leave the entry switched on.
  return fallback;
}

}  // namespace

std::string program_from_command(std::string_view command) {
  const std::string_view text = base::trim(command);
  std::string program;
  if (text.starts_with('"')) {
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '"') break;
      // Inside the quotes a backslash escapes only these four characters; before any other it is
      // part of the path. If the closing quote is missing, the program runs to the end of the
      // text.
      if (text[i] == '\\' && i + 1 < text.size() && std::string_view("\"`$\\").find(text[i + 1]) != std::string_view::npos) {
        program += text[++i];
        continue;
      }
      add_exec_char(program, text, i);
    }
    return program;
  }
  // Without quotes the first space ends the program, so "/opt/My App/lumo" reads as "/opt/My".
  const std::string_view head = text.substr(0, text.find(' '));
  for (std::size_t i = 0; i < head.size(); ++i)
    add_exec_char(program, head, i);
  return program;
}

LoginCommandMatch compare_login_command(std::optional<std::string_view> command, std::string_view program) {
  if (!command) return {};
  std::string part = program_from_command(*command);
  // Compares the text of the paths, with no look at the disk: a link to this program counts as
  // another program.
  if (base::trim(part) == base::trim(program)) return {LoginCommandMatch::Kind::SameProgram, {}};
  return {LoginCommandMatch::Kind::AnotherProgram, std::move(part)};
}

std::string login_exec_value(std::string_view program) {
  // The path is quoted even when it has no spaces. "/opt/a$b 50%/lumo" becomes "/opt/a\$b
  // 50%%/lumo" in quotes, followed by the argument, and program_from_command gets the same path
  // back from it.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += "\" ";
  quoted += kLoginArgument;
  return quoted;
}

// Holds no Hidden key and sets the autostart key to true, so read_login_entry reads this text as
// switched on.
std::string login_entry_text(std::string_view program) {
  return fmt::format(
      "{}\nType=Application\nName=Lumo\nExec={}\nX-GNOME-Autostart-enabled=true\n", kEntryGroup,
      escape_entry_string(login_exec_value(program)));
}

LoginEntry read_login_entry(std::string_view text) {
  LoginEntry entry;
  bool in_group = false;
  bool hidden = false;
  bool enabled = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = base::trim(text.substr(0, end));
    // Moved on before the line is looked at, so that every `continue` below still makes progress.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      // Any other group header ends the entry's own part, so an Exec line of a further group is
      // not taken for the login command.
      in_group = line == kEntryGroup;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_group || equals == std::string_view::npos) continue;
    const std::string_view key = base::trim(line.substr(0, equals));
    const std::string_view value = base::trim_start(line.substr(equals + 1));
    // The first of a repeated key counts, as the desktop's own readers do.
    if (key == "Exec" && !entry.exec) entry.exec = unescape_entry_string(value);
    if (key == "Hidden") hidden = entry_bool(value, false);
    if (key == "X-GNOME-Autostart-enabled") enabled = entry_bool(value, true);
  }
  // Either key is enough to switch the entry off. The command is kept all the same, so the caller
  // can still tell whose entry it is.
  entry.switched_off = hidden || !enabled;
  return entry;
}

bool started_at_login(std::span<const std::string> args) {
  // Starts at 1, as the first argument is by convention the program's own name.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == kLoginArgument) return true;
  return false;
}

void log_started_at_login(bool at_login, base::Logger& log) {
  if (at_login) log.line("[lumo] launch: started by the desktop at sign-in (Hub closed, muted)");
}

LoginItem::LoginItem(LoginItemPlaces places, base::Clock& clock, base::Logger& log)
    : m_places(std::move(places)), m_clock(clock), m_log(log) {}

LoginItem LoginItem::of_current_user(base::Clock& clock, base::Logger& log) {
  return LoginItem(LoginItemPlaces::of_current_user(), clock, log);
}

records::LoginItemStatus LoginItem::read_login_item_status() const {
  if (!m_places.program) return records::login_item_unavailable();
  const std::optional<LoginEntry> entry = read_entry();
  const LoginCommandMatch match = match_of(entry);
  // Whose entry it is comes before whether it is on: another program's entry is reported as such
  // even when switched off.
  switch (match.kind) {
    case LoginCommandMatch::Kind::NoValue: return records::login_item_off();
    case LoginCommandMatch::Kind::AnotherProgram: return records::login_item_other(match.program);
    case LoginCommandMatch::Kind::SameProgram: break;
  }
  // The entry can be read without a test here: match_of gets to SameProgram only through an entry
  // that has a command.
  return entry->switched_off ? records::login_item_off() : records::login_item_on();
}

LoginCommandMatch LoginItem::match_of(const std::optional<LoginEntry>& entry) const {
  if (!entry || !entry->exec) return {};
  return compare_login_command(*entry->exec, m_places.program.value_or(""));
}

Result<records::LoginItemStatus> LoginItem::set_login_item(bool on) const {
  if (!m_places.program) return Error(records::login_item_unavailable().detail);
  if (!m_places.entry) return Error("Lumo couldn't save its autostart file (no home folder)");
  // Checked before both branches, so switching off can't remove another program's entry any more
  // than switching on can replace it. With no entry, or one without a command, the change goes
  // ahead.
  if (const LoginCommandMatch match = match_of(read_entry()); match.kind == LoginCommandMatch::Kind::AnotherProgram)
    return Error(records::login_item_other(match.program).detail);
  if (on)
    TRY(write_entry());
  else
    TRY(remove_entry());
  // Answers with what the entry now says, read back after the change, and not simply with `on`.
  return read_login_item_status();
}

void offer_login_item(const LoginItem& item, const DataFolder& data, base::Logger& log) {
  const Settings settings = read_settings(data);
  if (!settings.onboarded || settings.login_item_offered) return;
  const records::LoginItemStatus status = item.read_login_item_status();
  if (status.state == "unavailable") return;  // offered again at a later start
  // Another program's entry is left alone, yet the offer still counts as made below.
  if (status.state != "other") {
    if (auto set = item.set_login_item(true))
      log.line(fmt::format("[lumo] open at login: {} (default on, once)", set->state));
    else
      log.line(fmt::format("[lumo] open at login: {}", set.error().message()));
  }
  // Saved whether or not the attempt worked, so a failed one is logged and not repeated at every
  // start.
  if (auto written = data.write_config_value("login_item_offered", true); !written)
    log.line(fmt::format("[lumo] open at login: login_item_offered not saved: {}", written.error().message()));
}

}  // namespace lumo::platform
