/*
 * Runs one shell command per chat as a child process and keeps a table of how each is doing.
 * start_run claims the chat, spawns the command with its output going to the chat's log, saves a
 * record on disk, fills the table entry and leaves a worker waiting for the process. That worker,
 * a stop and the poll of an adopted run all end in Core::finish_run, where run ids keep a late
 * finish away from a newer run. run_status answers from the entry, after adopting a process that
 * only the disk record knows. Core's mutex guards entries and claims; a claim covers the slow work
 * done without it.
 */
#include "terminal/RunScripts.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/OwnFiles.h"
#include "platform/ProcessCommand.h"
#include "store/EventSink.h"
#include "terminal/RunRecords.h"
#include "terminal/RunScriptsStatus.h"
#include "terminal/ScriptRunners.h"
#include "terminal/detail/RunTableCore.h"
#include "workspace/BranchNames.h"
#include "workspace/GitRunner.h"
#include "workspace/PortBlocks.h"
#include "workspace/WorkspaceScripts.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace lumo::terminal {

namespace {

// The exit code of a run's process; one a signal ended reads as shells report it.
std::int32_t run_exit_code(const platform::ExitStatus& status) {
  // A code the process returned wins; otherwise signal 9 gives 128 + 9 = 137, and an end with
  // neither gives 128.
  if (status.code) return *status.code;
  return 128 + status.signal.value_or(0);
}

// Lets go of a chat's start or take-over claim, whatever way the work ends.
class RunClaim {
 public:
  // The caller has already put sid into claimed, under the lock and together with its check; the
  // constructor takes no lock and adds nothing.
  RunClaim(RunTable::Core& core, std::string sid) : m_core(core), m_sid(std::move(sid)) {}
  ~RunClaim() {
    // Takes the table's mutex, so a RunClaim must not go out of scope while the same thread holds
    // it.
    std::lock_guard guard(m_core.mutex);
    m_core.claimed.erase(m_sid);
  }
  // A copy would give the claim up as soon as the first of the two ended, while the other's work
  // still went on.
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;

 private:
  RunTable::Core& m_core;
  std::string m_sid;
};

// Size of the chat's log in bytes. No path, no file, a symbolic link or anything else but a
// regular file gives none, which callers treat like an empty log.
std::optional<std::uint64_t> log_size(const platform::DataFolder& data, std::string_view sid) {
  auto path = run_log_path(data, sid);
  if (!path) return std::nullopt;
  auto metadata = platform::file_metadata_no_follow(*path);
  if (!metadata || metadata->kind != platform::FileKind::Regular) return std::nullopt;
  return metadata->size;
}

// The run the chat's start would run; the refusals of a start for what it needs.
Result<ResolvedRun> startable_run(const RunContext& context, std::string_view folder, std::string_view sid) {
  // A missing chat comes back as the error of resolve_run_command; a chat without a command is a
  // success there and becomes an error here.
  ResolvedRun resolved = TRY(resolve_run_command(context.data, context.git, folder, sid));
  if (!resolved.command) return Error(std::string(kNoRunCommand), base::ErrorKind::NotFound);
  // The overload with an error code doesn't throw; a folder that can't be looked at counts as not
  // there.
  std::error_code ignored;
  if (!std::filesystem::is_directory(resolved.workspace.directory, ignored))
    return Error("the workspace folder isn't there: " + resolved.workspace.directory,
                 base::ErrorKind::NotFound);
  return resolved;
}

}  // namespace

base::Logger& RunTable::Core::log() const {
  return context.data.log();
}

// Reads no table state, so callers pass what they copied under the lock and send after letting it
// go. For states other than exited, code and stopped are ignored and left out of the payload.
void RunTable::Core::emit_run_event(std::string_view sid, std::string_view state, std::optional<std::int32_t> code,
                                    std::optional<bool> stopped) const {
  nlohmann::ordered_json payload{{"sid", sid}, {"state", state}};
  if (state == kRunExited) {
    // An unknown code is sent as null, so the key is present in each exited event.
    payload["code"] = code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json(nullptr);
    payload["stopped"] = stopped.value_or(false);
  }
  context.events.broadcast("lumo://run", base::compact_json(payload));
}

// Shared end of a run, reached from the wait thread, a stop, the supervisor or the public method.
// Under the lock the first caller flips the state to exited and takes the watcher; later callers
// find changed false and send no second event. Without a run_id it applies to whichever run the
// entry holds, and without an entry it just removes the record file.
void RunTable::Core::finish_run(std::string_view sid, std::optional<std::uint64_t> run_id,
                                std::optional<std::int32_t> code) {
  bool changed = false;
  bool stopped = false;
  std::optional<records::run::Saved> finished_record;
  std::shared_ptr<RunLogWatcher> watcher;
  bool forget_files = false;
  {
    std::lock_guard guard(mutex);
    auto it = entries.find(sid);
    // The chat has started another run since: its record and its events are that run's.
    if (it != entries.end() && run_id && it->second.run_id != *run_id) return;
    if (it != entries.end()) {
      RunEntry& entry = it->second;
      // Copied for an already exited run too, so a leftover record of it can still be recognised
      // and removed below.
      finished_record = entry.record;
      forget_files = entry.forget_files;
      if (entry.state != kRunExited) {
        entry.state = kRunExited;
        entry.code = code;
        // Moving the watcher out hands its last pump and its end to this caller alone.
        watcher = std::move(entry.watcher);
        stopped = entry.stopped;
        changed = true;
      }
    }
  }
  // What the run wrote last goes out before its end does: the watcher's notices may lag behind a
  // run that wrote fast and ended. Outside the lock, as the watcher's end waits for a pump.
  if (watcher) watcher->pump_run_output();
  // The watcher ends before the log may be deleted below, so nothing still follows that file.
  watcher.reset();
  if (changed && !finished_record->script_file.empty())
    context.script_files.forget_script_file(finished_record->script_file);
  // Only this run's record goes: a restart may have written the next run's meanwhile.
  if (!finished_record || read_run_record(context.data, sid) == finished_record) remove_run_record(context.data, sid);
  // Set when the chat was deleted while its run was going; the log could not go until now.
  if (forget_files)
    if (auto log = run_log_path(context.data, sid)) platform::remove_file_quietly(*log);
  // Sent last, so a window that asks for the status on this event finds the entry exited and the
  // record dealt with.
  if (changed) emit_run_event(sid, kRunExited, code, stopped);
}

void RunTable::Core::finish_from_wait_thread(std::string_view sid, std::uint64_t run_id,
                                             std::optional<std::int32_t> code, std::int32_t pid) {
  {
    // The closed check and the count share one lock with the destructor. Either the destructor
    // sees this finish in the count and waits for it, or this thread sees closed and leaves the
    // run's record for a later start.
    std::lock_guard guard(mutex);
    if (closed) return;
    ++finishing;
  }
  finish_run(sid, run_id, code);
  // The registry's hold on the ended child goes, so it is collected now.
  context.children.forget_ended_child_group(pid);
  // Counted down after the registry call, since the table's end waits for zero and the registry
  // need not outlive the table by more than that.
  std::lock_guard guard(mutex);
  --finishing;
  finished.notify_all();
}

// The Core is shared because the wait threads keep their own reference to it.
RunTable::RunTable(RunContext context) : m_core(std::make_shared<Core>(std::move(context))) {}

RunTable::~RunTable() {
  {
    // Set under the lock before the signal is raised, so a wait thread that wakes can't begin a
    // new finish.
    std::lock_guard guard(m_core->mutex);
    m_core->closed = true;
  }
  // Wakes the waits on child processes; joining first would hang until each run ended by itself.
  m_core->closing.raise();
  m_core->workers.join_all();
  std::unique_lock lock(m_core->mutex);
  m_core->finished.wait(lock, [&] { return m_core->finishing == 0; });
  // Watchers go now, while what they send through is still there.
  for (auto& [sid, entry] : m_core->entries)
    entry.watcher.reset();
}

Result<void> RunTable::restart_run(std::string_view folder, std::string_view sid) {
  // Checked for its refusals alone; start_run resolves the command again, after the stop. Without
  // this check a chat whose workspace folder is gone would lose its going run and get no new one.
  TRY(startable_run(m_core->context, folder, sid));
  // Blocks through the stop's waits. If the group outlives them the entry stays in the stopping
  // state, and start_run below answers kRunningAlready.
  stop_run(sid);
  return start_run(folder, sid);
}

Result<void> RunTable::start_run(std::string_view folder, std::string_view sid) {
  Core& core = *m_core;
  const RunContext& context = core.context;
  {
    // Check and claim happen under one lock, so of two starts at the same moment one gets the
    // claim and the other is refused. An exited entry doesn't block a new start.
    std::lock_guard guard(core.mutex);
    auto it = core.entries.find(sid);
    if ((it != core.entries.end() && it->second.state != kRunExited) || core.claimed.contains(sid))
      return Error(std::string(kRunningAlready));
    core.claimed.emplace(sid);
  }
  // Created after the lock is released. From here each return, early ones by TRY included, gives
  // the claim up; on success the entry is in place before that, so no second start slips between.
  RunClaim claim(core, std::string(sid));

  // A run of an earlier Lumo that run_status will take over.
  if (auto saved = read_run_record(context.data, sid); saved && run_process_alive(*saved))
    return Error(std::string(kRunningAlready));
  ResolvedRun resolved = TRY(startable_run(context, folder, sid));
  const std::string& command_text = *resolved.command;
  records::Workspace& workspace = resolved.workspace;

  // Ports are optional: when no block can be assigned the command still starts, with port empty.
  std::optional<std::uint16_t> port;
  if (auto block = workspace::assign_port_base(context.git, context.data, workspace)) port = block->base;
  // Falls back to the folder as given when it lies in no git repository.
  std::string root(folder);
  if (auto top = workspace::repo_toplevel(context.git, std::filesystem::path(folder))) root = top->string();

  auto log_path = run_log_path(context.data, sid);
  if (!log_path) return Error("no Lumo folder");
  // Emptied at each start, so the log holds one run and the watcher below can begin at offset 0.
  platform::File log = TRY(platform::open_emptied_for_append(*log_path));
  // A command of several lines shows just its first: "npm ci" followed by "npm start" is headed "$
  // npm ci".
  const std::string_view first_line = base::first_line(command_text);
  (void)log.write_all(fmt::format("$ {}\n", first_line), log_path->string());  // the run goes on without it

  // Comes before this run's own runner file is made. The chat's previous entry has exited by now,
  // so its file is no longer kept for its sake.
  clean_stale_runs();

  const platform::ProgramContext programs = context.programs.program_context();
  // The source of the command decides the owner, and run_script_file_command treats text of the
  // two owners differently.
  const platform::ScriptOwner owner =
      resolved.source == kSourceMine ? platform::ScriptOwner::Mine : platform::ScriptOwner::Project;
  ScriptRun run = TRY(run_script_file_command(context.script_files, ShellSources{context.data, programs},
                                              command_text, workspace.directory, owner));
  const workspace::ScriptTarget target{workspace.directory, root, workspace.name,
                                       workspace::default_branch(context.git, root), std::string(sid)};
  // Standard input is null, so a program that reads it gets end of file instead of waiting. Output
  // and errors share one descriptor and land in the log in the order written.
  run.command.set_cwd(workspace.directory)
      .set_stdin(platform::Stdio::Null)
      .set_stdout_descriptor(log.fd())
      .set_stderr_descriptor(log.fd())
      .env("FORCE_COLOR", "1")
      .envs(workspace::workspace_script_env(target, port));

  auto started = platform::spawn_in_job(run.command, context.children, core.log());
  if (!started) {
    // No entry or record names the runner file yet, so no later finish would delete it.
    if (run.script_file) context.script_files.forget_script_file(*run.script_file);
    return started.error().with_context("couldn't start it");
  }
  log = platform::File();  // the child holds its own copy
  // Shared with the wait thread, which needs the child after this function has returned.
  auto child = std::make_shared<platform::ChildProcess>(std::move(*started));
  const std::int32_t pid = child->pid();

  // The process's start text is saved beside the pid because systems reuse pids; a later Lumo
  // hands both to the registry before it adopts the process. It is empty when it can't be read.
  records::run::Saved record{pid,
                             command_text,
                             std::string(folder),
                             workspace.directory,
                             platform::process_start_text(pid).value_or(""),
                             run.script_file ? run.script_file->string() : ""};
  write_run_record(context.data, sid, record);
  auto watcher = RunLogWatcher::watch_run_log(context.data, context.events, sid, 0, true);

  std::uint64_t run_id = 0;
  std::shared_ptr<RunLogWatcher> replaced;
  {
    std::lock_guard guard(core.mutex);
    // Each start and each adoption gets a fresh number. A wait thread of run 4 that reports late
    // finds 5 in the entry, and finish_run drops it.
    run_id = core.next_run_id++;
    RunEntry& entry = core.entries[std::string(sid)];
    // Moved out so that the old watcher ends after the lock is released; its end may wait for a
    // pump.
    replaced = std::move(entry.watcher);
    // The whole entry is replaced, so the exit code and marks of the chat's previous run don't
    // carry over.
    entry = RunEntry{record, std::string(kRunRunning), std::nullopt, std::move(watcher), false, false, run_id};
  }
  replaced.reset();
  core.emit_run_event(sid, kRunRunning);
  core.log().line(fmt::format("[lumo] run for {}: started pid {} (port {}): {}", sid, pid,
                              port ? fmt::format("Some({})", *port) : std::string("None"), first_line));

  // Waits for the run's own process, not its descendants. A run kept going at quit outlives the
  // table: the table's end wakes the wait and joins the thread.
  std::shared_ptr<Core> shared = m_core;
  core.start_worker("lumo-run-wait", [shared, child, sid = std::string(sid), run_id] {
    // Leaves when the table closes and the process still runs. Any other outcome goes on to
    // collect the status; a status that can't be had is reported as an unknown code.
    if (!child->handle().wait_ended(shared->closing) && shared->closing.raised()) return;
    auto status = child->wait();
    shared->finish_from_wait_thread(sid, run_id, status ? std::optional(run_exit_code(*status)) : std::nullopt,
                                    child->pid());
  });
  return {};
}

void RunTable::finish_run(std::string_view sid, std::optional<std::int32_t> code) {
  // Names no run id, so it finishes the chat's present run whichever one that is.
  m_core->finish_run(sid, std::nullopt, code);
}

std::string RunTable::run_status(std::string_view folder, std::string_view sid) {
  Core& core = *m_core;
  const RunContext& context = core.context;
  bool take_over = false;
  {
    std::lock_guard guard(core.mutex);
    // An entry in any state, exited too, rules a take-over out: the table already knows more than
    // the record. The claim keeps a start or a second status call from handling the same record
    // meanwhile.
    take_over = !core.entries.contains(sid) && !core.claimed.contains(sid);
    if (take_over) core.claimed.emplace(sid);
  }
  if (take_over) {
    RunClaim claim(core, std::string(sid));
    if (auto saved = read_run_record(context.data, sid)) {
      if (run_process_alive(*saved) && context.children.reattach_job_after_restart(saved->pid, saved->lstart)) {
        // Watching begins at the log's present end, so earlier output isn't sent again: a log of
        // 4096 bytes is followed from offset 4096.
        auto watcher = RunLogWatcher::watch_run_log(context.data, context.events, sid,
                                                    log_size(context.data, sid).value_or(0), false);
        std::uint64_t run_id = 0;
        {
          std::lock_guard guard(core.mutex);
          run_id = core.next_run_id++;
          core.entries[std::string(sid)] =
              RunEntry{*saved, std::string(kRunRunning), std::nullopt, std::move(watcher), true, false, run_id};
        }
        core.log().line(fmt::format("[lumo] run for {}: still running from before (pid {}) — adopted", sid, saved->pid));
        // The process is not a child of this Lumo, so its exit status can't be collected. The
        // supervisor polls the group and finishes the run with an unknown code.
        core.start_supervisor(std::string(sid), saved->pid, run_id);
      } else {
        // Reached when the process is gone or the registry can't take its group back; the next
        // call then finds no record.
        remove_run_record(context.data, sid);
      }
    }
  }

  std::optional<RunEntry> entry;
  {
    std::lock_guard guard(core.mutex);
    if (auto it = core.entries.find(sid); it != core.entries.end()) {
      entry.emplace(it->second);
      // Drops the copy's hold on the watcher, so a finish_run on another thread can still end it
      // when it means to.
      entry->watcher.reset();
    }
  }
  RunStatus status;
  // A failure here, such as an unknown chat, leaves command, source and ports empty instead of
  // failing the status.
  if (auto resolved = resolve_run_command(context.data, context.git, folder, sid)) {
    if (resolved->command) {
      status.cmd = resolved->command;
      status.source = resolved->source;
    }
    if (auto block = workspace::assign_port_base(context.git, context.data, resolved->workspace)) {
      status.port_base = block->base;
      status.port_count = block->size;
    }
  }
  if (!entry) {
    // Without an entry the state stays "idle", yet a log with content from an earlier Lumo can
    // still be shown.
    const auto size = log_size(context.data, sid);
    status.logged = size && *size > 0;
  } else if (entry->state == kRunExited) {
    // The pid stays null, and cmd is the command a new start would use, not the one that ran.
    status.state = entry->state;
    status.code = entry->code;
    status.stopped = entry->stopped;
    status.logged = true;
  } else {
    status.state = entry->state;
    // Replaces the command from the settings with the one really running; the two differ when the
    // settings were edited after the start.
    status.cmd = entry->record.cmd;
    status.pid = entry->record.pid;
    status.adopted = entry->adopted;
    status.logged = true;
  }
  return run_status_json(status);
}

std::optional<std::string> RunTable::running_run_for_chat(std::string_view sid) const {
  std::lock_guard guard(m_core->mutex);
  auto it = m_core->entries.find(sid);
  if (it == m_core->entries.end() || it->second.state == kRunExited) return std::nullopt;
  return it->second.record.cmd;
}

bool RunTable::chat_run_goes(std::string_view sid) const {
  if (running_run_for_chat(sid)) return true;
  // Asked after the table's lock is released, as it reads a file. A leftover record of a dead
  // process counts as no run.
  const std::optional<records::run::Saved> saved = read_run_record(m_core->context.data, sid);
  return saved && run_process_alive(*saved);
}

std::vector<RunInProgress> RunTable::runs_in_progress() const {
  std::lock_guard guard(m_core->mutex);
  std::vector<RunInProgress> going;
  for (const auto& [sid, entry] : m_core->entries)
    if (entry.state != kRunExited) going.push_back({entry.record.folder, sid, entry.record.cmd});
  return going;
}

void RunTable::clean_stale_runs() {
  const RunContext& context = m_core->context;
  std::vector<std::string> keep;
  {
    // Stopping runs count as going, since their shell may still be reading the runner file.
    std::lock_guard guard(m_core->mutex);
    for (const auto& [sid, entry] : m_core->entries)
      if (entry.state != kRunExited) keep.push_back(entry.record.script_file);
  }
  // Runs of an earlier Lumo that still go keep their runner files too.
  if (auto folder = runs_dir(context.data)) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
      const std::filesystem::path& path = it->path();
      // The file stem is the chat's id: "abc.json" is read as the record of "abc".
      if (path.extension() != ".json") continue;
      if (auto saved = read_run_record(context.data, path.stem().string()); saved && run_process_alive(*saved))
        keep.push_back(saved->script_file);
    }
  }
  // Runs without a runner file have an empty script_file, which names nothing to keep.
  std::erase(keep, std::string());
  for (const std::filesystem::path& removed : context.script_files.sweep_stale_script_files(keep))
    m_core->log().line(fmt::format("[lumo] removed a stale run script: {}", removed.string()));
}

}  // namespace lumo::terminal
