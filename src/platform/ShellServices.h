// Handing files, folders and links to the desktop: opening them with their default program,
// showing a file selected in the file manager, moving things to the Trash (never deleting them
// for good), and reading the paths named by "file:" URLs. Opening goes through the desktop's
// opener (xdg-open), started away from Lumo with an argument vector; showing a file asks the
// file manager over D-Bus (org.freedesktop.FileManager1) and falls back to opening its folder.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "base/Thread.h"
#include "platform/PathText.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lumo::platform {

// Where the Trash is and what opens things: the user's and the desktop's.
struct DesktopPlaces {
  // The home Trash: "<data home>/Trash" ($XDG_DATA_HOME, else ~/.local/share).
  std::optional<std::filesystem::path> home_trash;
  // The program that opens files, folders and links.
  std::string opener = "xdg-open";
  // Whether to ask the file manager over the session bus to show a file selected.
  bool ask_file_manager = true;
  // The desktop's settings app, started with the name of one of its panels.
  std::string settings_app = "gnome-control-center";

  static DesktopPlaces of_current_user();
};

class ShellServices {
 public:
  // `main_thread` is the application's main (window) thread: calls from it never wait for the
  // desktop.
  explicit ShellServices(DesktopPlaces places, std::thread::id main_thread, base::Clock& clock,
                         base::Logger& log);
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;
  // Waits for the openings it still runs for the main thread; their waits for the desktop end at
  // once (an opener that has not ended yet is left to the desktop).
  ~ShellServices();

  // Opens a URL, file or folder with its default program, on a thread named "lumo-open-url".
  // Called on the main thread it returns at once and a failure is only logged.
  Result<void> open_with_shell(std::string_view target);
  // One call of the opener for `target` ("open" and "explore" both open).
  Result<void> shell_execute_open(std::string_view verb, std::string_view target);
  // Shows the item selected in the file manager; a folder is opened.
  Result<void> reveal_in_explorer(const std::filesystem::path& path);
  // The same on a thread named "lumo-reveal".
  Result<void> reveal_on_thread(const std::filesystem::path& path);
  // Opens a page of the system's settings app by its address ("ms-settings:sound" ...). Here the
  // desktop's settings app is started on its matching panel (sound, keyboard, microphone,
  // privacy); an address with no panel, or a desktop without the app, fails with a reason that
  // names neither ("no settings app is available on this system (...)").
  Result<void> open_settings_page(std::string_view page);
  // Moves the item to the Trash (the freedesktop Trash of its file system), refusing every case
  // where that can't be done rather than deleting it for good.
  Result<void> move_to_recycle_bin(const std::filesystem::path& path);

 private:
  // Starts `program` with one argument, away from Lumo, and waits briefly for it to hand over
  // (not past this object's end).
  Result<void> run_opener(const std::string& program, std::string_view argument);

  DesktopPlaces m_places;
  std::thread::id m_main_thread;
  base::Clock& m_clock;
  base::Logger& m_log;
  std::atomic<bool> m_ending = false;
  // The openings started for the main thread, which nobody waits for but this object's end.
  base::WorkerThreads m_openings;
};

// Bytes in a file, or in every file below a folder (links not followed, unreadable entries
// skipped).
std::uint64_t tree_size(const std::filesystem::path& path);
// The path a "file:" URL names: a Windows path under Windows rules (drive letters, servers),
// an absolute POSIX path otherwise (local hosts only). Encoded slashes, "..", and bytes that
// decode to invalid UTF-8 refuse it.
std::optional<std::string> file_url_to_path(std::string_view url, PathStyle style = native_path_style());
// The "file://" URL of an absolute path, its bytes percent-encoded where URLs need it.
std::string path_to_file_url(const std::filesystem::path& path);

}  // namespace lumo::platform
