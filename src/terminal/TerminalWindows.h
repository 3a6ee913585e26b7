// The terminal windows Lumo opens for commands the user must see and answer (installing, signing
// in to or upgrading an agent, installing git or Node.js). A watched window runs the command from
// a private marker folder and is followed from a thread through the files it writes there ("pid",
// "done"); when the command has ended the follow-up checks again and answers in "reply", which
// the window shows before saying it may be closed. A plain window only runs the command.
//
// Which form the windows take follows the program context's path style: on Windows PowerShell
// scripts opened in Windows Terminal (or a PowerShell console window), elsewhere sh scripts
// opened in the desktop's terminal emulator.
#pragma once

#include "base/Result.h"
#include "base/Thread.h"
#include "platform/ProcessCommand.h"
#include "terminal/TerminalFollowUp.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::terminal {

// How long a watched window may take to record its pid, and the watcher's pause between looks.
inline constexpr std::chrono::seconds kWindowStartDeadline{120};
inline constexpr std::chrono::milliseconds kWindowPoll{300};

// How the Windows form's programs start: Windows Terminal, and the console windows it falls back
// to. Tests record the starts instead.
class WindowStarters {
 public:
  virtual ~WindowStarters() = default;
  // Starts a terminal program away from Lumo and returns once it runs; a thread waits for it.
  virtual Result<void> start_program(const platform::ProcCommand& command) = 0;
  // The PowerShell window that runs the script file, and the console window that runs a command.
  virtual Result<void> powershell_window(const std::filesystem::path& script, bool keep_open) = 0;
  virtual Result<void> console_window(std::string_view command) = 0;
};

// This system's starters, for windows whose programs come from `programs`; the clock and the
// logger must outlive them.
class NativeWindowStarters final : public WindowStarters {
 public:
  NativeWindowStarters(const platform::ProgramLookups& programs, base::Clock& clock, base::Logger& log)
      : m_programs(programs), m_clock(clock), m_log(log) {}
  Result<void> start_program(const platform::ProcCommand& command) override;
  Result<void> powershell_window(const std::filesystem::path& script, bool keep_open) override;
  Result<void> console_window(std::string_view command) override;

 private:
  const platform::ProgramLookups& m_programs;
  base::Clock& m_clock;
  base::Logger& m_log;
};

class TerminalWindows {
 public:
  // The marker folders live in the data folder's "term/windows", the user's alone.
  TerminalWindows(FollowUpServices follow_up, const platform::DataFolder& data);
  // With starters of the caller's, which outlive the windows.
  TerminalWindows(FollowUpServices follow_up, const platform::DataFolder& data, WindowStarters& starters);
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
  // The program context the windows' commands run in, as it is now.
  platform::ProgramContext programs() const { return m_follow_up.programs.program_context(); }

 private:
  Result<std::filesystem::path> make_marker_folder();
  // A new file of the marker folder, the user's alone.
  static Result<void> write_window_script(const std::filesystem::path& path, std::string_view bytes);
  // Writes the window's scripts and returns the frame's path.
  Result<std::filesystem::path> write_scripts(const std::filesystem::path& folder, std::string_view command);
  Result<void> open_watched_terminal_window(const std::filesystem::path& frame);

  // The Windows form (TerminalWindowsWindows.cpp): "command.ps1" and "frame.ps1", Windows Terminal
  // with a PowerShell when both are there, else a PowerShell or console window.
  Result<std::filesystem::path> write_powershell_scripts(const std::filesystem::path& folder,
                                                         std::string_view command,
                                                         const platform::ProgramContext& context);
  Result<void> open_watched_in_windows_terminal(const std::filesystem::path& frame,
                                                const platform::ProgramContext& context);
  Result<void> open_plain_in_windows_terminal(std::string_view command, const platform::ProgramContext& context);
  // Starts Windows Terminal with `args` in `start_folder`; false, with the line logged, when it
  // wouldn't start.
  bool start_windows_terminal(const std::string& program, const std::string& start_folder,
                              const std::vector<std::string>& args);
  void terminal_done_watch(const std::filesystem::path& folder, const std::string& command,
                           const TerminalFollowUp& follow_up);
  // The variables the terminal program itself starts with: its desktop session's and PATH.
  platform::EnvPairs terminal_environment(const platform::ProgramContext& context) const;

  FollowUpServices m_follow_up;
  const platform::DataFolder& m_data;
  // This system's starters, unless the caller gave its own.
  std::unique_ptr<WindowStarters> m_native;
  WindowStarters& m_starters;
  std::atomic<bool> m_stopping{false};
  base::WorkerThreads m_watchers;
};

}  // namespace lumo::terminal
