// The autostart entry as an XDG autostart file of the user's config home.
#include "platform/LoginItem.h"

#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/Home.h"
#include "platform/ProcessCommand.h"
#include "platform/ProcessInfo.h"
#include "platform/ProgramContext.h"
#include "platform/ProgramResolution.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::platform {

namespace {

constexpr std::string_view kEntryName = "lumo.desktop";
// The one startup-apps settings program with no address of its own to open: GNOME's.
constexpr std::string_view kStartupSettingsProgram = "gnome-session-properties";

std::string save_error(const std::filesystem::path& path, std::string_view why) {
  return fmt::format("Lumo couldn't save {} ({})", path.string(), why);
}

// The folders above the entry that are missing, made only for the user (0700).
Result<void> make_private_folders(const std::filesystem::path& folder, const std::filesystem::path& entry) {
  if (folder.empty() || folder == folder.root_path()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return {};
  if (errno != ENOENT) return Error(save_error(entry, std::strerror(errno)));
  TRY(make_private_folders(folder.parent_path(), entry));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Error(save_error(entry, std::strerror(errno)));
  return {};
}

}  // namespace

std::optional<std::string> program_path_text() {
  std::optional<std::filesystem::path> path = current_program_path();
  if (!path) return std::nullopt;
  return base::to_valid_utf8(path->native());
}

LoginItemPlaces LoginItemPlaces::of_current_user() {
  LoginItemPlaces places{.program = program_path_text(), .entry = std::nullopt};
  std::optional<std::filesystem::path> config_home;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    config_home = std::filesystem::path(config);
  else if (auto home = home_dir())
    config_home = *home / ".config";
  if (config_home) places.entry = *config_home / "autostart" / kEntryName;
  return places;
}

std::optional<LoginEntry> LoginItem::read_entry() const {
  if (!m_places.entry) return std::nullopt;
  auto bytes = read_bytes_retry(*m_places.entry, m_clock);
  if (!bytes) return std::nullopt;
  return read_login_entry(base::to_valid_utf8(*bytes));
}

Result<void> LoginItem::write_entry() const {
  const std::filesystem::path& entry = *m_places.entry;
  TRY(make_private_folders(entry.parent_path(), entry));
  if (auto written = write_file_atomic(entry, login_entry_text(*m_places.program), WriteAccess::Shared,
                                       Durability::Synced, m_clock, m_log);
      !written)
    return written.error().with_message(save_error(entry, written.error().message()));
  // The desktop reads it as any other autostart file: readable by all, written only by the user,
  // whatever the umask.
  if (::chmod(entry.c_str(), 0644) != 0) return Error(save_error(entry, std::strerror(errno)));
  return {};
}

Result<void> LoginItem::remove_entry() const {
  const std::filesystem::path& entry = *m_places.entry;
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT)
    return Error(fmt::format("Lumo couldn't remove {} ({})", entry.string(), std::strerror(errno)));
  return {};
}

Result<void> open_startup_settings(base::Clock& clock, base::Logger& log) {
  ProcCommand command = proc_command(kStartupSettingsProgram, ProgramContext::native(nullptr, clock, log));
  command.set_stdin(Stdio::Null).set_stdout(Stdio::Null).set_stderr(Stdio::Null);
  if (command.setup_error())
    return Error(fmt::format("this desktop has no startup apps settings Lumo can open ({})", *command.setup_error()),
                 base::ErrorKind::NotFound);
  // Dropped at once: the settings window stays as long as the user keeps it.
  TRY(spawn_detached(command));
  return {};
}

}  // namespace lumo::platform
