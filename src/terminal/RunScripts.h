// The workspaces' run scripts: at most one run per chat, started as a hidden process in the
// chat's workspace folder with its output in the chat's run log, followed to its end, stopped on
// request (Ctrl-C first, then the whole group), and taken over by a later start of Lumo when it
// kept going while Lumo was closed. "lumo://run" tells the windows each change.
//
// A run outlives Lumo: nothing ends it at quit unless stop_all_runs runs. The table's lock is
// held only for its own short work, never across process starts, waits, file work or events.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/Forward.h"
#include "platform/ProgramContext.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class ChildRegistry;
}

namespace lumo::store {
class EventSink;
}

namespace lumo::workspace {
class GitRunner;
}

namespace lumo::terminal {

class ScriptFiles;

inline constexpr std::string_view kRunningAlready = "it's running already";
inline constexpr std::string_view kNoRunCommand =
    "No run command yet — set the team's ([scripts] run in .lumo/settings.toml) or yours in Setup & Run.";

// What the run table works with; everything must outlive the table.
struct RunContext {
  const platform::DataFolder& data;
  const workspace::GitRunner& git;
  // Holds every run's process group, and finds a taken-over one again.
  platform::ChildRegistry& children;
  // "lumo://run" and "lumo://run-data" to every window.
  store::EventSink& events;
  ScriptFiles& script_files;
  // How the shells are found; asked at every start.
  const platform::ProgramLookups& programs;
  // Times the stop's waits and the polls of a taken-over run.
  base::Clock& clock;
};

// A run that has not exited, for the quit window.
struct RunInProgress {
  std::string folder;
  std::string sid;
  std::string cmd;
  bool operator==(const RunInProgress&) const = default;
};

class RunTable {
 public:
  explicit RunTable(RunContext context);
  // Waits for the table's own threads (stops under way, take-over polls); the runs go on.
  ~RunTable();
  RunTable(const RunTable&) = delete;
  RunTable& operator=(const RunTable&) = delete;

  // Starts the chat's run command. Refusals, as the front end shows them: kRunningAlready (also
  // for a live run of an earlier Lumo, and while another start or take-over of the chat is under
  // way), "no such chat", kNoRunCommand, "the workspace folder isn't there: <path>", "no Lumo
  // folder", the log file's error, the script's error, "couldn't start it: <reason>".
  Result<void> start_run(std::string_view folder, std::string_view sid);
  // Stops the chat's run (as stop_run) and starts it again. A start refused for what it needs
  // (the chat, a run command, the workspace folder) is refused before the run is stopped, which
  // then goes on.
  Result<void> restart_run(std::string_view folder, std::string_view sid);
  // Stops the chat's run: "stopping", Ctrl-C to its group, after 5 s the whole group ended; then
  // "exited" with stopped true. A group that outlives both stages leaves the run "stopping"
  // until it ends. A chat without a going run: nothing.
  void stop_run(std::string_view sid);
  // Marks the chat's run exited with its code (none: unknown), deletes its record and runner
  // file and sends "exited" once; a run already exited only loses a leftover record.
  void finish_run(std::string_view sid, std::optional<std::int32_t> code);
  // The status object (RunScriptsStatus.h). First takes over a live run of an earlier Lumo when
  // the table has none for the chat, or deletes a record whose process is gone. Never fails.
  std::string run_status(std::string_view folder, std::string_view sid);

  // The command of the chat's run while it runs or stops; none once it exited or without one.
  std::optional<std::string> running_run_for_chat(std::string_view sid) const;
  std::vector<RunInProgress> runs_in_progress() const;
  // Whether the chat has a run that goes: this table's, or a live one of an earlier Lumo that
  // run_status has not taken over yet.
  bool chat_run_goes(std::string_view sid) const;
  // Stops, one after the other, every going run whose workspace folder is exactly `dir`.
  void stop_runs_for_folders(std::string_view dir);
  // stop_run on a thread of its own, when the chat's run is going.
  void stop_run_in_background(std::string_view sid);
  // Removes the run record and run log of a deleted chat: now when no run of it goes, else once
  // that run has ended. A recorded process that still runs keeps its files.
  void forget_chat_run_files(std::string_view sid);
  // Stops every going run at once and waits for all of them.
  void stop_all_runs();
  // Deletes runner files that no going run (here or in an earlier Lumo) names, logging each as
  // "[lumo] removed a stale run script: <path>". Run at every start.
  void clean_stale_runs();

  struct Core;

 private:
  std::shared_ptr<Core> m_core;
};

}  // namespace lumo::terminal
