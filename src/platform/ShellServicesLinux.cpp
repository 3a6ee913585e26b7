#include "platform/ShellServices.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "platform/EnvVars.h"
#include "platform/FileAccess.h"
#include "platform/Home.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramResolution.h"
#include "platform/detail/DirList.h"
#include "platform/detail/FileSystems.h"
#include "platform/detail/GioLibrary.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace lumo::platform {

namespace {

constexpr auto kOpenerWait = std::chrono::seconds(5);
// How often a wait for the opener looks whether it has ended.
constexpr auto kOpenerLook = std::chrono::milliseconds(5);
constexpr int kFileManagerTimeoutMs = 5000;
constexpr std::string_view kNoTrash = "This drive has no Trash, so Lumo won't delete it for good.";

// The text of a result that a thread left, or of how the thread ended.
struct ThreadOutcome {
  std::optional<Result<void>> result;
  std::atomic<bool> panicked = false;
};

// Runs `job` on a named thread; an error when the thread can't be started.
Result<std::thread> start_named(std::string name, std::function<void()> job,
                                std::shared_ptr<ThreadOutcome> outcome, base::Logger& log) {
  try {
    return base::spawn_named(std::move(name), std::move(job), log,
                             [outcome](std::string_view, std::string_view) { outcome->panicked = true; });
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
}

// A file system's Trash: "files" and "info" in `root`, with paths written relative to `top`
// (empty for the home Trash, which writes absolute paths).
struct TrashPlace {
  std::filesystem::path root;
  std::filesystem::path top;
};

std::optional<dev_t> device_of(const std::filesystem::path& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return st.st_dev;
}

// The folder where the file system of `path` is mounted: the last parent on the same device.
std::filesystem::path mount_top(const std::filesystem::path& path, dev_t device) {
  std::filesystem::path top = path.parent_path();
  while (top.has_relative_path()) {
    std::filesystem::path up = top.parent_path();
    if (device_of(up, true) != device) break;
    top = up;
  }
  return top;
}

bool make_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// Creates the Trash's folders in `root`, whose parent exists.
bool ready_trash(const std::filesystem::path& root) {
  return make_private_dir(root) && make_private_dir(root / "files") && make_private_dir(root / "info");
}

// The Trash for an item on device `device`: the home Trash when it is on the same file system,
// else the file system's own ("$top/.Trash/$uid" when the administrator made ".Trash" sticky,
// else "$top/.Trash-$uid").
std::optional<TrashPlace> trash_for(const std::filesystem::path& item, dev_t device,
                                    const std::optional<std::filesystem::path>& home_trash) {
  if (home_trash) {
    std::error_code error;
    std::filesystem::create_directories(home_trash->parent_path(), error);
    if (device_of(home_trash->parent_path(), true) == device && ready_trash(*home_trash))
      return TrashPlace{*home_trash, {}};
  }
  std::filesystem::path top = mount_top(item, device);
  std::string uid = std::to_string(::getuid());
  struct stat st {};
  std::filesystem::path shared = top / ".Trash";
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    if (ready_trash(shared / uid)) return TrashPlace{shared / uid, top};
  }
  std::filesystem::path own = top / (".Trash-" + uid);
  if (ready_trash(own) && device_of(own, false) == device) return TrashPlace{own, top};
  return std::nullopt;
}

std::string trash_path_text(const std::filesystem::path& item, const TrashPlace& place) {
  std::string url = path_to_file_url(place.top.empty() ? item : item.lexically_relative(place.top));
  return url.substr(std::string_view("file://").size());
}

std::string deletion_date(base::WallTime now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

DesktopPlaces DesktopPlaces::of_current_user() {
  DesktopPlaces places;
  EnvVars env = EnvVars::process();
  if (auto data = env.get_non_blank("XDG_DATA_HOME"); data && data->starts_with('/'))
    places.home_trash = std::filesystem::path(*data) / "Trash";
  else if (auto home = home_dir())
    places.home_trash = *home / ".local" / "share" / "Trash";
  return places;
}

ShellServices::ShellServices(DesktopPlaces places, std::thread::id main_thread, base::Clock& clock,
                             base::Logger& log)
    : m_places(std::move(places)), m_main_thread(main_thread), m_clock(clock), m_log(log) {}

ShellServices::~ShellServices() {
  m_ending = true;
  m_openings.join_all();
}

Result<void> ShellServices::run_opener(const std::string& program, std::string_view argument) {
  // The opener is never git, so no pinned git takes part.
  ProcCommand command = proc_command(program, ProgramContext::native(nullptr, m_clock, m_log));
  command.arg(argument).set_stdin(Stdio::Null).set_stdout(Stdio::Null).set_stderr(Stdio::Null);
  if (command.setup_error()) return Error(*command.setup_error(), base::ErrorKind::NotFound);
  ChildProcess child = TRY(spawn_detached(command));
  // The opener usually hands over and ends at once; one that stays (it runs the program itself)
  // has opened it, and so has one still running as this object ends.
  const base::MonoTime deadline = m_clock.mono_now() + kOpenerWait;
  while (!m_ending) {
    auto status = child.try_wait();
    if (!status) break;
    if (*status && !(*status)->success())
      return Error(fmt::format("no program opens it ({} ended with {})", program, (*status)->describe()));
    if (*status) break;
    const base::MonoTime now = m_clock.mono_now();
    if (now >= deadline) break;
    m_clock.sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kOpenerLook));
  }
  return {};
}

Result<void> ShellServices::shell_execute_open(std::string_view verb, std::string_view target) {
  (void)verb;  // opening and exploring a folder are one thing here
  return run_opener(m_places.opener, target);
}

Result<void> ShellServices::open_settings_page(std::string_view page) {
  // The Windows settings addresses the windows ask for, and the settings app's panel for each.
  static constexpr std::pair<std::string_view, std::string_view> kPanels[] = {
      {"ms-settings:sound", "sound"},
      {"ms-settings:typing", "keyboard"},
      {"ms-settings:privacy-microphone", "microphone"},
      {"ms-settings:privacy", "privacy"},
  };
  const auto found = std::ranges::find(kPanels, page, &std::pair<std::string_view, std::string_view>::first);
  if (found == std::end(kPanels)) return Error("that settings page is not available on this system");
  if (auto opened = run_opener(m_places.settings_app, found->second); !opened) {
    if (opened.error().kind() == base::ErrorKind::NotFound)
      return opened.error().with_message(
          fmt::format("no settings app is available on this system ({})", opened.error().message()));
    return opened;
  }
  return {};
}

Result<void> ShellServices::open_with_shell(std::string_view target) {
  std::string text(target);
  if (std::this_thread::get_id() == m_main_thread) {
    // The main thread never waits for the desktop: the opening reports a failure in the log, and
    // this object's end waits for it.
    bool started = m_openings.start(
        "lumo-open-url",
        [this, text] {
          if (auto opened = shell_execute_open("open", text); !opened)
            m_log.line("[lumo] open a URL: " + opened.error().message());
        },
        m_log);
    if (!started) return Error("no thread could start to open it");
    return {};
  }
  auto outcome = std::make_shared<ThreadOutcome>();
  std::thread worker = TRY(start_named(
      "lumo-open-url", [this, outcome, text] { outcome->result = shell_execute_open("open", text); }, outcome,
      m_log));
  worker.join();
  if (outcome->panicked || !outcome->result) return Error("opening it stopped unexpectedly");
  return std::move(*outcome->result);
}

Result<void> ShellServices::reveal_in_explorer(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return shell_execute_open("explore", path.string());
  if (m_places.ask_file_manager) {
    // Without GIO (the loader says so once), its folder is opened as without a file manager.
    if (auto loaded = detail::gio_library(m_log)) {
      const detail::GioLibrary& gio = **loaded;
      GError* failure = nullptr;
      if (GDBusConnection* bus = gio.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure)) {
        std::string uri = path_to_file_url(std::filesystem::absolute(path, error));
        const gchar* uris[] = {uri.c_str(), nullptr};
        GVariant* reply = gio.dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", gio.variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &failure);
        gio.object_unref(bus);
        if (reply) {
          gio.variant_unref(reply);
          return {};
        }
      }
      if (failure) gio.error_free(failure);
    }
  }
  // No file manager to ask: its folder is opened instead.
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
  if (auto opened = shell_execute_open("explore", folder.string()); !opened)
    return opened.error().with_context("The file manager couldn't open it");
  return {};
}

Result<void> ShellServices::reveal_on_thread(const std::filesystem::path& path) {
  auto outcome = std::make_shared<ThreadOutcome>();
  std::thread worker = TRY(start_named(
      "lumo-reveal", [this, outcome, path] { outcome->result = reveal_in_explorer(path); }, outcome, m_log));
  worker.join();
  if (outcome->panicked || !outcome->result) return Error("The file manager stopped unexpectedly");
  return std::move(*outcome->result);
}

Result<void> ShellServices::move_to_recycle_bin(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path item = std::filesystem::absolute(path, error).lexically_normal();
  if (item.has_relative_path() && item.filename().empty()) item = item.parent_path();
  auto device = device_of(item, false);
  if (!device) return Error(fmt::format("couldn't move it to the Trash ({})", std::strerror(errno)));
  if (!item.has_relative_path() || detail::is_on_network_drive(item)) return Error(std::string(kNoTrash));
  auto place = trash_for(item, *device, m_places.home_trash);
  if (!place) return Error(std::string(kNoTrash));
  if (item == place->root || path_is_within(place->root, item))
    return Error("The Trash can't be moved into itself.");

  // The info file is made first, under a name nobody holds; its name is the item's name in
  // "files".
  std::string base = item.filename().string();
  std::string name;
  int info_fd = -1;
  for (int n = 1; n < 10000 && info_fd < 0; ++n) {
    name = n == 1 ? base : fmt::format("{}.{}", base, n);
    std::filesystem::path info = place->root / "info" / (name + ".trashinfo");
    info_fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (info_fd < 0 && errno != EEXIST) return Error::from_errno("open", info.string(), errno);
    if (info_fd >= 0 && std::filesystem::exists(place->root / "files" / name, error)) {
      ::close(info_fd);
      ::unlink(info.c_str());
      info_fd = -1;
    }
  }
  if (info_fd < 0) return Error("couldn't move it to the Trash (no free name in it)");
  std::filesystem::path info = place->root / "info" / (name + ".trashinfo");
  std::string text = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", trash_path_text(item, *place),
                                 deletion_date(m_clock.wall_now()));
  bool written = ::write(info_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(info_fd);
  if (!written) {
    ::unlink(info.c_str());
    return Error("couldn't move it to the Trash (its record couldn't be written)");
  }
  if (::rename(item.c_str(), (place->root / "files" / name).c_str()) != 0) {
    int err = errno;
    ::unlink(info.c_str());
    if (err == EXDEV) return Error(std::string(kNoTrash));
    return Error(fmt::format("couldn't move it to the Trash ({})", std::strerror(err)));
  }
  struct stat st {};
  if (::lstat(item.c_str(), &st) == 0) return Error("It's still there: it wasn't moved to the Trash.");
  return {};
}

std::uint64_t tree_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  std::uint64_t total = 0;
  for (const auto& entry : detail::list_dir(path))
    total += tree_size(entry.path());
  return total;
}

}  // namespace lumo::platform
