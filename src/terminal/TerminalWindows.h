// The terminal windows Lumo opens for commands the user must see and answer (installing, signing
// in to or upgrading an agent, installing git or Node.js). A watched window runs the command from
// a private marker folder and is followed from a thread through the files it writes there ("pid",
// "done"); when the command has ended the follow-up checks again and answers in "reply", which
// the window shows before saying it may be closed. A plain window only runs the command.
#pragma once

#include "base/Result.h"
#include "platform/ProcessCommand.h"
#include "terminal/TerminalFollowUp.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::terminal {

// How long a watched window may take to record its pid, and the watcher's pause between looks.
inline constexpr std::chrono::seconds kWindowStartDeadline{120};
inline constexpr std::chrono::milliseconds kWindowPoll{300};

class TerminalWindows {
 public:
  // The marker folders live in the data folder's "term/windows", the user's alone.
  TerminalWindows(FollowUpServices follow_up, const platform::DataFolder& data);
  // Stops the watchers (a window that still runs goes on, unwatched) and waits for them.
  ~TerminalWindows();
  TerminalWindows(const TerminalWindows&) = delete;
  TerminalWindows& operator=(const TerminalWindows&) = delete;

  // Opens a watched window running `command` and returns once it has started; the follow-up
  // runs on the window's watcher thread when the command has ended. Without a marker folder the
  // plain window opens instead.
  Result<void> watch_terminal_window(std::string_view command, const TerminalFollowUp& follow_up);
  // A window that runs `command` and stays open; nobody follows it.
  Result<void> open_plain_terminal_window(std::string_view command);

 private:
  struct Watcher {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Result<std::filesystem::path> make_marker_folder();
  Result<void> write_scripts(const std::filesystem::path& folder, std::string_view command);
  Result<void> open_watched_terminal_window(const std::filesystem::path& frame);
  void terminal_done_watch(const std::filesystem::path& folder, const std::string& command,
                           const TerminalFollowUp& follow_up);
  // The variables the terminal program itself starts with: its desktop session's and PATH.
  platform::EnvPairs terminal_environment(const platform::ProgramContext& context) const;

  FollowUpServices m_follow_up;
  const platform::DataFolder& m_data;
  std::atomic<bool> m_stopping{false};
  std::mutex m_watchers_mutex;
  std::vector<Watcher> m_watchers;
};

}  // namespace lumo::terminal
