/*
 * Opens terminal windows for commands and, for watched ones, follows the run through files in a
 * marker folder of its own. The caller's thread makes the folder, writes the scripts and opens the
 * window; a watcher thread then waits for the end, runs the follow-up, writes the reply and
 * removes the folder. Until the watcher has started, a failing step must remove the folder itself.
 * The watchers share the object's services and its stop flag, so the destructor raises the flag
 * and joins them before any member goes away.
 */
#include "terminal/TerminalWindows.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "base/Uuid.h"
#include "platform/AtomicWrite.h"
#include "platform/ChildSearchPath.h"
#include "platform/ConsoleWindow.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/ProcessHandle.h"
#include "platform/TerminalRun.h"
#include "terminal/TerminalWindowTexts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

namespace lumo::terminal {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kFolderGonePoll{500};
// Counted from the moment the reply is written; with a look every 500 ms this allows about 120
// looks.
constexpr std::chrono::seconds kFolderGoneLimit{60};

// What a terminal program needs of its desktop session to open a window and run a shell in it.
bool is_window_session_variable(std::string_view name) {
  static constexpr std::array<std::string_view, 20> kNames = {
      "DISPLAY",        "WAYLAND_DISPLAY", "XAUTHORITY",      "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE",
      "XDG_CURRENT_DESKTOP", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",  "XDG_CONFIG_DIRS",
      "XDG_STATE_HOME", "XDG_CACHE_HOME",  "DBUS_SESSION_BUS_ADDRESS", "HOME", "USER",
      "LOGNAME",        "SHELL",           "LANG",            "LANGUAGE",        "TZ"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end() || name.starts_with("LC_");
}

// A folder that is gone already is no error here, which is the usual case when the frame has
// deleted it itself. The error code keeps a file that can't be deleted from throwing on a watcher
// thread.
void remove_marker_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);  // best effort: nothing else uses the folder
}

}  // namespace

// The native starters keep references to the services, so they are given those of m_follow_up and
// not the moved-from parameter. This relies on the members' order in the class: m_follow_up, then
// m_native, then m_starters, which refers to what m_native owns.
TerminalWindows::TerminalWindows(FollowUpServices follow_up, const platform::DataFolder& data)
    : m_follow_up(std::move(follow_up)),
      m_data(data),
      m_native(std::make_unique<NativeWindowStarters>(m_follow_up.programs, m_follow_up.clock, m_follow_up.log)),
      m_starters(*m_native) {}

TerminalWindows::TerminalWindows(FollowUpServices follow_up, const platform::DataFolder& data,
                                 WindowStarters& starters)
    : m_follow_up(std::move(follow_up)), m_data(data), m_starters(starters) {}

TerminalWindows::~TerminalWindows() {
  // Set before the join, because the watchers end their waits on this flag; otherwise the join
  // could last as long as a user's command.
  m_stopping = true;
  m_watchers.join_all();
}

// A failure before the window opens (no folder, or a script not written) falls back to the plain
// window, so the command still runs but without follow-up. A failure to open the window is
// returned instead, with no second try in plain form.
Result<void> TerminalWindows::watch_terminal_window(std::string_view command, const TerminalFollowUp& follow_up) {
  auto folder = make_marker_folder();
  if (!folder) return open_plain_terminal_window(command);
  auto frame = write_scripts(*folder, command);
  if (!frame) {
    remove_marker_folder(*folder);
    return open_plain_terminal_window(command);
  }
  if (auto opened = open_watched_terminal_window(*frame); !opened) {
    remove_marker_folder(*folder);
    return opened;
  }

  // A window that can't be watched still runs; only its follow-up is lost, and the line says so.
  (void)m_watchers.start(
      "lumo-term-end",
      [this, folder = *folder, command = std::string(command), follow_up] {
        // The thread outlives this call, so it works on its own copies of the folder, command and
        // follow-up; a captured string_view could dangle. The destructor's join keeps `this`
        // valid.
        terminal_done_watch(folder, command, follow_up);
      },
      m_follow_up.log);
  return {};
}

Result<void> TerminalWindows::open_plain_terminal_window(std::string_view command) {
  platform::ProgramContext context = m_follow_up.programs.program_context();
  // A command of nothing but white space is refused here, for both path styles, before any window
  // appears.
  if (base::trim(command).empty()) return Error("nothing to run: no window opened", base::ErrorKind::InvalidData);
  if (context.style() == platform::PathStyle::Windows) return open_plain_in_windows_terminal(command, context);
  platform::EnvPairs environment = terminal_environment(context);
  // PATH is skipped because terminal_environment has already added the context's search path; a
  // second entry could bring back the older value.
  for (const auto& [name, value] : context.env.all())
    if (name != "PATH" && window_env_admits(name)) environment.emplace_back(name, value);
  // The shell that follows keeps the window open.
  std::string script = std::string(command) + "\n" + platform::keep_window_shell_sh(true);
  return platform::open_terminal_window({"sh", "-c", script}, environment, context, m_follow_up.clock);
}

Result<void> TerminalWindows::write_window_script(const fs::path& path, std::string_view bytes) {
  platform::File file = TRY(platform::create_exclusive(path, platform::WriteAccess::Private));
  TRY(file.write_all(bytes, path.string()));
  // Closing can fail too, and that error is passed on, so a script counts as written only once its
  // file has closed without one.
  return file.close(path.string());
}

Result<fs::path> TerminalWindows::make_marker_folder() {
  auto term = m_data.subfolder("term");
  if (!term) return Error("there is no data folder for the terminal windows");
  // The folder is the user's alone, so nobody else can plant or swap a window's scripts.
  const fs::path windows = *term / "windows";
  TRY(platform::secure_private_folder(windows));
  std::error_code ec;
  if (fs::is_symlink(windows, ec)) return Error(windows.string() + " is a link: no marker folder made");
  // A fresh UUID for each window keeps windows that are open at the same time out of each other's
  // "pid", "done" and "reply".
  const fs::path folder = windows / ("lumo-term-" + base::new_uuid_v4());
  // symlink_status looks at the entry itself, so even a link that points nowhere counts as there
  // already.
  if (fs::exists(fs::symlink_status(folder, ec))) return Error(folder.string() + " is there already");
  TRY(platform::create_dirs(folder, platform::DirAccess::Private));
  return folder;
}

Result<fs::path> TerminalWindows::write_scripts(const fs::path& folder, std::string_view command) {
  platform::ProgramContext context = m_follow_up.programs.program_context();
  if (context.style() == platform::PathStyle::Windows) return write_powershell_scripts(folder, command, context);
  EnvList env = context.env.all();
  // PATH is the children's, which installers extend while Lumo runs.
  std::erase_if(env, [](const auto& pair) { return pair.first == "PATH"; });
  env.emplace_back("PATH", context.search_path);
  TRY(write_window_script(folder / "command.sh", command_script_sh(command)));
  TRY(write_window_script(folder / "env", window_env_file(env)));
  // All three files must be in place before the window opens, since the frame reads "env" and runs
  // "command.sh" as soon as it starts.
  TRY(write_window_script(folder / "frame.sh", frame_script_sh(folder.string())));
  return folder / "frame.sh";
}

Result<void> TerminalWindows::open_watched_terminal_window(const fs::path& frame) {
  platform::ProgramContext context = m_follow_up.programs.program_context();
  if (context.style() == platform::PathStyle::Windows) return open_watched_in_windows_terminal(frame, context);
  return platform::open_terminal_window({"sh", frame.string()}, terminal_environment(context), context,
                                        m_follow_up.clock);
}

// Only the desktop session's variables go to the terminal program. The LUMO_ ones reach the shell
// another way: through the "env" file in a watched window, or added by the caller for a plain one.
platform::EnvPairs TerminalWindows::terminal_environment(const platform::ProgramContext& context) const {
  platform::EnvPairs environment;
  for (const auto& [name, value] : context.env.all())
    if (is_window_session_variable(name)) environment.emplace_back(name, value);
  environment.emplace_back("PATH", context.search_path);
  return environment;
}

void TerminalWindows::terminal_done_watch(const fs::path& folder, const std::string& command,
                                          const TerminalFollowUp& follow_up) {
  using Kind = TerminalEnd::Kind;
  base::Clock& clock = m_follow_up.clock;
  base::Logger& log = m_follow_up.log;
  // The pause never exceeds the start deadline; with the present values it is 300 ms against 120
  // s.
  const auto poll = std::min<std::chrono::nanoseconds>(kWindowPoll, kWindowStartDeadline);
  // Lumo going away ends the wait as if the window had gone.
  auto alive = [this](platform::Pid pid) { return !m_stopping && platform::process_start_time(pid).has_value(); };
  TerminalEnd end = platform::watch_terminal_run(folder, alive, poll, kWindowStartDeadline, clock);
  // Stopping makes `alive` answer false, so `end` may describe a window that is in fact still
  // open. Returning here keeps that result out of the log and the follow-up.
  if (m_stopping) {
    remove_marker_folder(folder);
    return;
  }
  if (end.kind == Kind::NeverStarted)
    log.line(fmt::format("[lumo] a terminal window never started (no PID in {}s)", kWindowStartDeadline.count()));
  else if (end.kind == Kind::Ended)
    log.line("[lumo] a terminal window closed before its command ended: checking again");

  // The follow-up runs however the window ended, even if it never started. Only a finished run
  // gets a reply, because only then is a frame waiting for one.
  std::vector<std::string> lines = after_terminal_command(m_follow_up, command, follow_up, end);
  if (end.kind == Kind::Finished) {
    // The sh frame takes the refreshed search path before it shows the reply; the PowerShell
    // frame reads the stored one itself.
    if (m_follow_up.programs.program_context().style() != platform::PathStyle::Windows)
      (void)platform::write_file_atomic(folder / "path", m_follow_up.search_path.current(),  // the window keeps its own
                                        platform::WriteAccess::Private, platform::Durability::Buffered, clock, log);
    // Written after "path": the frame stops waiting when "reply" appears and looks for "path"
    // straight away, so the other order could make it miss the new search path.
    platform::write_reply_file(folder, lines, clock, log);
    const base::MonoTime written = clock.mono_now();
    std::error_code ec;
    // The frame deletes the folder once it has shown the reply, so its disappearance means the
    // reply was read. Removing it sooner could take the reply from under the frame; the limit
    // covers a window closed in the meantime.
    while (!m_stopping && fs::exists(folder, ec) && clock.mono_now() - written < kFolderGoneLimit)
      clock.sleep_for(kFolderGonePoll);
  }
  remove_marker_folder(folder);
}

}  // namespace lumo::terminal
