/*
 * Sets up a chat's new workspace on a thread of its own: files are copied in, the project's script
 * runs once it is agreed to, then the user's, and the end is recorded. start_workspace_setup
 * gathers what is needed into a Job, so the thread works on its own copies, and run_job carries it
 * through while the table takes progress and output. m_mutex guards the list of runs, the closing
 * flag and each run's `asking`; the table has locks of its own. A stop is a request: the thread
 * notices it between steps and then clears its own entry.
 */
#include "workspace/SetupRun.h"

#include "base/DateTime.h"
#include "base/Digest.h"
#include "base/Ids.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/ScriptCommand.h"
#include "store/Transcript.h"
#include "workspace/IncludeCopy.h"
#include "workspace/SettingsFile.h"
#include "workspace/SetupChoice.h"
#include "workspace/SetupConsent.h"
#include "workspace/WorkspaceScripts.h"
#include "workspace/detail/TextParts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>

namespace lumo::workspace {

using namespace std::chrono_literals;

namespace {

// Output events while a script prints: at most one per this interval per run.
constexpr auto kOutputEventInterval = 250ms;

// A script ended by signal 9 gives 137. With neither a code nor a signal known the result is 128,
// so such an end still counts as a failure.
std::int32_t exit_code_of(const platform::ExitStatus& status) {
  if (status.code) return *status.code;
  return 128 + status.signal.value_or(0);  // as shells report a program a signal ended
}

}  // namespace

WorkspaceOrigin workspace_origin(const records::Workspace& workspace) {
  std::string_view base = workspace.base_branch;
  if (!base.starts_with(kPullRequestBasePrefix)) return WorkspaceOrigin::Branch;
  base.remove_prefix(kPullRequestBasePrefix.size());
  // std::all_of is true for an empty range, so a bare "pr-" needs the first test; "pr-12" passes
  // and "pr-12-fix" doesn't.
  const bool number =
      !base.empty() && std::all_of(base.begin(), base.end(), [](char c) { return c >= '0' && c <= '9'; });
  return number ? WorkspaceOrigin::PullRequest : WorkspaceOrigin::Branch;
}

WorkspaceSettingsRead read_settings_in_force(const SetupContext& context, const records::Workspace& workspace,
                                             const std::optional<std::filesystem::path>& top) {
  return workspace_origin(workspace) == WorkspaceOrigin::PullRequest
             ? read_project_settings(context, top)
             : read_workspace_settings(context, workspace, top);
}

// A failure takes the place of the words about what ran. With five names copied, the project's
// script fine and the user's ending with 2, the text is "Copied a, b, c +2 · your setup failed
// (exit 2)".
std::string setup_summary_text(const std::vector<std::string>& copied, bool project_ran, bool mine_ran,
                               const std::optional<SetupFailure>& failure) {
  std::vector<std::string> parts;
  if (!copied.empty()) {
    std::string part = "Copied ";
    for (std::size_t i = 0; i < copied.size() && i < 3; ++i) {
      if (i > 0) part += ", ";
      part += copied[i];
    }
    if (copied.size() > 3) part += fmt::format(" +{}", copied.size() - 3);
    parts.push_back(std::move(part));
  }
  if (failure)
    parts.push_back(fmt::format("{} setup failed (exit {})",
                                failure->kind == "project" ? "the project's" : "your", failure->code));
  else if (project_ran)
    parts.emplace_back(mine_ran ? "ran the project's setup and yours" : "ran the project's setup");
  else if (mine_ran)
    parts.emplace_back("ran your setup");
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += " · ";
    text += parts[i];
  }
  // Every part begins with an ASCII letter.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// What the set-up thread is handed.
struct SetupRunner::Job {
  records::Workspace workspace;
  std::string top;
  std::vector<std::string> project_files;
  std::vector<std::string> mine_files;
  std::string sid;
  std::string folder;
  std::optional<ProjectSetupScript> project_script;
  // Set only when the user's script isn't blank, so run_job needs no test for an empty command.
  std::optional<std::string> mine_script;
};

// One set-up thread and what others need to stop it. It lives behind a unique_ptr so that its
// address holds while the thread uses it, even as the pointer moves from m_runs to another list,
// and it is destroyed after the thread is joined.
struct SetupRunner::Run {
  std::string sid;
  std::thread thread;
  platform::StreamedRunStop stop;
  // The thread's last change to its Run; after it only the notify is left, so joining a finished
  // run is short.
  std::atomic<bool> finished{false};
  bool asking = false;  // waits for the user's OK to the project's script (under m_mutex)
};

SetupRunner::SetupRunner(SetupContext context, SetupTable& table, SetupRunOptions options)
    : m_context(context), m_table(table), m_options(std::move(options)) {}

platform::ProgramContext SetupRunner::program_context() const {
  return m_options.programs ? m_options.programs->program_context()
                            : platform::ProgramContext::native(nullptr, m_context.clock(), m_context.log());
}

// Runs are added under this same lock after a look at m_closing, so a run is either in the swapped
// list or never starts. All are told to stop before the first join, so that their endings overlap
// instead of adding up. The joins come after the lock is released, because a thread needs m_mutex
// to finish.
SetupRunner::~SetupRunner() {
  std::list<std::unique_ptr<Run>> runs;
  {
    std::lock_guard guard(m_mutex);
    m_closing = true;
    runs.swap(m_runs);
  }
  for (auto& run : runs)
    run->stop.stop();
  for (auto& run : runs)
    if (run->thread.joinable()) run->thread.join();
}

// Without this, ended threads would stay in m_runs until the runner goes. The join must come
// before `done` is dropped: destroying a std::thread that is still joinable ends the program.
void SetupRunner::reap_finished() {
  std::list<std::unique_ptr<Run>> done;
  {
    std::lock_guard guard(m_mutex);
    for (auto it = m_runs.begin(); it != m_runs.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = m_runs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& run : done)
    run->thread.join();
}

// The lock makes the stop and the look at `asking` one step. agree_to_project_script tests for a
// stop and sets `asking` under the same lock, so either it sees the stop and asks nothing, or this
// call sees that it is asking. The app is called once the lock is released.
void SetupRunner::stop_chat_setup(std::string_view sid) {
  bool asking = false;
  {
    std::lock_guard guard(m_mutex);
    for (const auto& run : m_runs) {
      if (run->sid != sid || run->finished) continue;
      run->stop.stop();
      asking = asking || run->asking;
    }
  }
  // Its card would wait on for an answer no one needs: the set-up ends without the script.
  if (SetupApp* app = m_table.app(); app && asking) app->withdraw_project_script_ask(sid);
}

// The destructor and stop_chat_setup stop a run in the same way; m_closing is what tells the two
// apart here.
void SetupRunner::end_stopped_setup(const Job& job) {
  {
    std::lock_guard guard(m_mutex);
    if (m_closing) return;  // Lumo is closing: nothing more is recorded
  }
  (void)m_table.take(job.sid);  // only its leaving the table matters
  m_table.emit(job.folder, job.sid, "none");
}

// Finished runs stay in the list until they are reaped, so the flags are tested and not whether
// the list is empty.
void SetupRunner::wait_idle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [&] {
    return std::all_of(m_runs.begin(), m_runs.end(), [](const auto& run) { return run->finished.load(); });
  });
}

void SetupRunner::start_workspace_setup(std::string_view project_folder, const records::Workspace& workspace,
                                        std::string_view sid) {
  // Locks m_mutex itself, so it can't be called under the guard further down: one thread can't
  // lock a std::mutex twice.
  reap_finished();
  if (workspace.implicit) return;
  if (!base::is_valid_chat_id(sid)) {
    m_context.log().line("[lumo] workspace setup: the chat id names no chat");
    return;
  }
  auto top = repo_toplevel(m_context.git, std::filesystem::path(project_folder));
  if (!top) return;

  const WorkspaceSettingsRead settings = read_settings_in_force(m_context, workspace, top);
  WorkspaceSetupPlan plan = workspace_setup_plan(m_context, settings, top);
  auto job = std::make_shared<Job>();
  job->workspace = workspace;
  job->top = top->string();
  job->sid = std::string(sid);
  job->folder = std::string(project_folder);
  job->project_files = std::move(plan.files);
  job->project_script = std::move(plan.script);
  // The user's own part is read by project folder, whatever the workspace's origin, unlike the
  // plan above.
  Mine mine = read_setup_json(m_context, project_folder);
  if (!base::is_blank(mine.script)) job->mine_script = mine.script;
  job->mine_files = mine.files;

  // Comes before the thread starts, so that busy() is already true when this method returns and
  // the fresh entry can't wipe lines the thread has added.
  m_table.begin(sid, std::nullopt);
  m_table.emit(project_folder, sid, "running");

  // Held until the thread object is stored. The new thread needs m_mutex to set `finished`, so no
  // one can find the run finished, or join it, before `thread` is filled in.
  std::lock_guard guard(m_mutex);
  if (m_closing) return;
  auto run = std::make_unique<Run>();
  run->sid = job->sid;
  Run& started = *run;
  m_runs.push_back(std::move(run));
  // The lambda shares ownership of the Job but only refers to the Run, whose owners join the
  // thread before they destroy it.
  started.thread = base::spawn_named(
      "lumo-setup",
      [this, job, &started] {
        run_job(*job, started);
        {
          // Under the lock, so that wait_idle can't test the flag and then miss the notify before
          // it sleeps.
          std::lock_guard done(m_mutex);
          started.finished = true;
        }
        m_idle.notify_all();
      },
      m_context.log());
}

// Has three ways out: a stopped run goes to end_stopped_setup, one that did nothing just loses its
// entry, and any other is recorded as "ok" or "failed". A failed project script keeps the user's
// from running; a declined one doesn't.
void SetupRunner::run_job(Job& job, Run& run) {
  base::Clock& clock = m_context.clock();
  const base::MonoTime start = clock.mono_now();
  const std::string& directory = job.workspace.directory;

  std::vector<std::string> copied = match_include_patterns(job.top, directory, job.project_files);
  for (const std::string& name : match_include_patterns(job.top, directory, job.mine_files))
    detail::push_unique(copied, name);
  if (!copied.empty()) m_table.note_copied(job.sid, copied);

  std::optional<SetupFailure> failure;
  bool project_ran = false;
  bool mine_ran = false;
  if (job.project_script) {
    // A script that came with the project waits for the user's agreement.
    switch (agree_to_project_script(job, run)) {
      case ScriptGate::Run:
        m_table.insert(job.sid, job.project_script->script);
        m_table.emit(job.folder, job.sid, "running");
        if (std::int32_t code = run_setup_script(job, run, job.project_script->script, false); code != 0)
          failure = SetupFailure{"project", code};
        project_ran = true;
        break;
      // Leaves project_ran false and sets no failure, so the user's script still gets its turn. A
      // stop during the question comes back as Declined too, and the test after the switch then
      // ends the run.
      case ScriptGate::Declined:
        m_table.append_line(job.sid, "The project's setup script didn't run: it wasn't allowed.");
        break;
      case ScriptGate::Unreadable:
        m_table.append_line(job.sid,
                            "couldn't start the script: Lumo couldn't read " + job.project_script->label);
        failure = SetupFailure{"project", -1};
        // Though nothing ran, this keeps the run out of the "none" branch below, so that the
        // failure is recorded.
        project_ran = true;
        break;
    }
    if (run.stop.stopped()) return end_stopped_setup(job);
  }
  if (job.mine_script && !failure) {
    m_table.insert(job.sid, *job.mine_script);
    m_table.emit(job.folder, job.sid, "running");
    std::int32_t code = run_setup_script(job, run, *job.mine_script, true);
    // Tested before the code is used: the code of a script that was cut short is no failure to
    // record.
    if (run.stop.stopped()) return end_stopped_setup(job);
    mine_ran = true;
    if (code != 0) failure = SetupFailure{"mine", code};
  }
  if (run.stop.stopped()) return end_stopped_setup(job);  // one that came while no script ran
  // Whole seconds, rounded down: 1.9 s gives 1. Time spent waiting for the user's answer counts.
  const std::uint64_t secs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock.mono_now() - start).count());
  SetupApp* app = m_table.app();

  // With nothing to report there is no transcript entry and no analytics, and the chat moves on.
  if (copied.empty() && !project_ran && !mine_ran) {
    (void)m_table.take(job.sid);  // only its leaving the table matters
    m_table.emit(job.folder, job.sid, "none");
    if (app) app->start_next_for_chat(job.folder, job.sid);
    return;
  }

  std::string_view outcome = failure ? "failed" : "ok";
  track_setup_done(m_table.analytics(), outcome, secs);
  if (failure) track_setup_failed(m_table.analytics(), *failure);
  std::vector<std::string> output = m_table.state(job.sid).output;
  // With 100 lines, `from` is 20 and the last 80 are kept. The sizes are compared first because
  // they are unsigned: subtracting 80 from 50 would wrap round.
  std::size_t from = output.size() > kTranscriptSetupLines ? output.size() - kTranscriptSetupLines : 0;
  std::string tail;
  for (std::size_t i = from; i < output.size(); ++i) {
    if (i > from) tail += '\n';
    tail += output[i];
  }
  nlohmann::ordered_json entry{{"kind", "setup"},
                               {"status", outcome},
                               {"text", setup_summary_text(copied, project_ran, mine_ran, failure)},
                               {"secs", secs},
                               {"output", std::move(tail)}};
  (void)store::append_transcript_entry(m_context.data, job.folder, std::string_view(job.sid),
                                       std::move(entry));  // the setup's outcome is in its record either way
  // The table changes before the event goes out, so a window that reads it on the event finds the
  // outcome. The next step comes last and only after a success; after a failure busy() stays true
  // until the user goes on.
  m_table.update(job.sid, outcome, secs, failure);
  m_context.log().line(fmt::format("[lumo] workspace setup for {}: {} in {} s", job.sid, outcome, secs));
  m_table.emit(job.folder, job.sid, outcome);
  if (!failure && app) app->start_next_for_chat(job.folder, job.sid);
}

// Content already agreed to returns at once, with no card and no waiting line in the output.
ScriptGate SetupRunner::agree_to_project_script(Job& job, Run& run) {
  const ProjectSetupScript& script = *job.project_script;
  if (auto content = project_script_content(script);
      content && project_script_allowed(m_context, job.folder, base::sha256_hex(*content)))
    return ScriptGate::Run;
  m_table.append_line(
      job.sid, fmt::format("Waiting for your OK to run the project's setup script ({})…", script.label));
  m_table.emit(job.folder, job.sid, "running");
  ProjectScriptAsk ask{job.folder, job.sid, job.workspace.name, script.label, {}};
  {
    std::lock_guard guard(m_mutex);
    // Stopped before the card went up: no card is needed.
    if (run.stop.stopped()) return ScriptGate::Declined;
    run.asking = true;
  }
  // Called without the lock: it can block until the user answers, and stop_chat_setup needs
  // m_mutex to withdraw the card.
  const ScriptGate gate = gate_project_script(m_context, m_table.app(), std::move(ask), script);
  {
    std::lock_guard guard(m_mutex);
    run.asking = false;
  }
  // A stop that came during the wait overrides even a yes.
  return run.stop.stopped() ? ScriptGate::Declined : gate;
}

// Returns 0 only when the script exited with 0. The result is -1 when the command can't be built
// or started, when the time limit ends it, and for any end that isn't Exited with a status.
std::int32_t SetupRunner::run_setup_script(Job& job, Run& run, const std::string& script, bool mine) {
  const records::Workspace& workspace = job.workspace;
  ScriptTarget target{workspace.directory, job.top, workspace.name, workspace.base_branch, job.sid};
  auto couldnt_start = [&](const Error& error) {
    m_table.append_line(job.sid, "couldn't start the script: " + error.message());
    return -1;
  };
  auto command = build_workspace_script_command(
      m_context, script, target, mine ? platform::ScriptOwner::Mine : platform::ScriptOwner::Project,
      program_context());
  if (!command) return couldnt_start(command.error());

  base::Clock& clock = m_context.clock();
  // One second back is more than kOutputEventInterval, so the first line sends an event at once.
  base::MonoTime last_event = clock.mono_now() - 1s;
  auto on_line = [&](platform::OutputStream, std::string line) {
    m_table.append_line(job.sid, std::move(line));
    base::MonoTime now = clock.mono_now();
    // Lines at 0, 100 and 300 ms are all stored, but only those at 0 and 300 send an event.
    if (now - last_event > kOutputEventInterval) {
      m_table.emit(job.folder, job.sid, "running");
      last_event = now;
    }
  };
  auto ended = platform::run_streamed(*command, on_line, m_options.script, clock, m_context.log(), &run.stop);
  if (!ended) return couldnt_start(ended.error());

  std::int32_t code = -1;
  if (ended->end == platform::StreamedEnd::TimedOut)
    m_table.append_line(job.sid, fmt::format("the script ran longer than {}, so Lumo stopped it",
                                             base::describe_duration(m_options.script.time_limit)));
  else if (ended->end == platform::StreamedEnd::Exited && ended->status)
    code = exit_code_of(*ended->status);
  if (code != 0) {
    std::vector<std::string> output = m_table.state(job.sid).output;
    if (auto hint = platform::explain_execution_policy_error(output)) m_table.append_line(job.sid, *hint);
  }
  return code;
}

}  // namespace lumo::workspace
