// Running a new workspace's set-up before the chat's agent starts: the files the project and the
// user list are copied from the project folder, then the project's set-up script and the user's
// own run in the workspace, one after the other, on a thread of the run's own. Progress and
// output go into the setup table and out as "lumo://setup" events; the end is recorded as a
// "setup" entry in the chat's transcript, and a run that went well starts the chat's next step.
//
// A script is done when it exits: a background process it left holding its output does not keep
// the set-up running (it is ended after a short drain), and a script that runs past the time
// limit is ended with everything it started.
#pragma once

#include "platform/ProgramContext.h"
#include "platform/StreamedRun.h"
#include "records/Workspace.h"
#include "workspace/SettingsFile.h"
#include "workspace/SetupConsent.h"
#include "workspace/SetupContext.h"
#include "workspace/SetupTable.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::workspace {

// Where a workspace's branch came from. A pull request's branch is someone else's code: its own
// ".lumo/settings.toml" is not read, and only the project folder's set-up script, include list
// and script files apply.
enum class WorkspaceOrigin { Branch, PullRequest };

// The base branch of a workspace made from a pull request: this prefix and the request's number.
inline constexpr std::string_view kPullRequestBasePrefix = "pr-";
// PullRequest for a workspace whose base branch is "pr-<number>" (so also for a branch someone
// named that way: its own settings then don't apply either), else Branch.
WorkspaceOrigin workspace_origin(const records::Workspace& workspace);
// The settings that choose what runs in the workspace (its set-up, its run command): a pull
// request's workspace takes the project's (read_project_settings), any other its own file first
// (read_workspace_settings).
WorkspaceSettingsRead read_settings_in_force(const SetupContext& context, const records::Workspace& workspace,
                                             const std::optional<std::filesystem::path>& top);

// How much of the output a transcript's "setup" entry keeps: the last lines.
inline constexpr std::size_t kTranscriptSetupLines = 80;

// "Copied a, b, c +2 · ran the project's setup", "Your setup failed (exit 2)", ...
std::string setup_summary_text(const std::vector<std::string>& copied, bool project_ran, bool mine_ran,
                               const std::optional<SetupFailure>& failure);

struct SetupRunOptions {
  // Each script's time limit and drain.
  platform::StreamedRunOptions script;
  // How programs (bash) are found; none: the running system. Must outlive the runner.
  const platform::ProgramLookups* programs = nullptr;
};

class SetupRunner {
 public:
  // `context` and `table` must outlive the runner.
  SetupRunner(SetupContext context, SetupTable& table, SetupRunOptions options = {});
  SetupRunner(const SetupRunner&) = delete;
  SetupRunner& operator=(const SetupRunner&) = delete;
  // Ends the scripts still running (nothing more is recorded for them) and waits for their threads.
  // A set-up that waits for the user's answer about the project's script ends once its card is
  // answered: the question cards are cancelled first when Lumo quits.
  ~SetupRunner();

  // Starts the set-up of a chat's new workspace and returns: the chat's entry becomes "running"
  // (with its event) and a thread runs the rest. Nothing happens for the root workspace, for a
  // project folder that is not in a git repository, or for a chat id that names no chat. The
  // settings in force follow the workspace's origin; a script that came with the project runs
  // only once the user agreed to it (SetupConsent.h), asked through the table's app.
  void start_workspace_setup(std::string_view project_folder, const records::Workspace& workspace,
                             std::string_view sid);

  // Stops the chat's set-up while it runs (its chat or workspace is ending): what it runs is ended,
  // nothing of it goes into the chat, its next step does not start, and the chat's entry leaves
  // the table ("lumo://setup" "none"). Returns at once.
  void stop_chat_setup(std::string_view sid);
  // Waits until no set-up thread is running.
  void wait_idle();

 private:
  struct Job;
  struct Run;
  void run_job(Job& job, Run& run);
  ScriptGate agree_to_project_script(Job& job, Run& run);
  // The end of a set-up that was stopped: at Lumo's close nothing is recorded; a chat's stop
  // takes its entry out of the table.
  void end_stopped_setup(const Job& job);
  std::int32_t run_setup_script(Job& job, Run& run, const std::string& script, bool mine);
  void reap_finished();
  // The options' lookups as they are now, or the running system's.
  platform::ProgramContext program_context() const;

  SetupContext m_context;
  SetupTable& m_table;
  SetupRunOptions m_options;
  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::list<std::unique_ptr<Run>> m_runs;
  bool m_closing = false;
};

}  // namespace lumo::workspace
