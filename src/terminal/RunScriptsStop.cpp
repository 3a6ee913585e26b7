// Stopping runs: one chat's, the runs of a workspace, every run at quit, and the polls that
// follow a run taken over from an earlier Lumo.
#include "terminal/RunScripts.h"

#include "base/Clock.h"
#include "base/Thread.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/ProcessTree.h"
#include "terminal/RunRecords.h"
#include "terminal/detail/RunTableCore.h"

#include <chrono>
#include <thread>

namespace lumo::terminal {

using namespace std::chrono_literals;

namespace {

// The code of a stopped run whose own end was not seen: as a shell reports a program that
// SIGTERM ended.
constexpr std::int32_t kStoppedCode = 143;
constexpr auto kCtrlCWait = 5s;
constexpr auto kCtrlCPoll = 100ms;
constexpr auto kForceWait = 1s;
constexpr auto kForcePoll = 50ms;
constexpr auto kTakenOverPoll = 500ms;

// Polls until the group no longer runs or `limit` has passed since `since`; whether it still runs.
bool group_outlives(const platform::ProcessGroup& group, base::Clock& clock, base::MonoTime since,
                    std::chrono::nanoseconds limit, std::chrono::nanoseconds poll) {
  while (platform::process_group_alive(group)) {
    if (clock.mono_now() - since >= limit) return true;
    clock.sleep_for(poll);
  }
  return false;
}

}  // namespace

void RunTable::Core::stop_run(std::string_view sid) {
  records::run::Saved record;
  bool adopted = false;
  std::uint64_t run_id = 0;
  {
    std::lock_guard guard(mutex);
    auto it = entries.find(sid);
    if (it == entries.end() || it->second.state == kRunExited) return;
    RunEntry& entry = it->second;
    entry.state = kRunStopping;
    entry.stopped = true;
    record = entry.record;
    adopted = entry.adopted;
    run_id = entry.run_id;
  }
  emit_run_event(sid, kRunStopping);

  // Only a group the registry holds is ever signalled: it was checked by its pid and start time
  // when it was started or taken over.
  const bool gone = adopted && !run_process_alive(record);
  if (auto group = gone ? nullptr : context.children.find_child_group(record.pid)) {
    base::Clock& clock = context.clock;
    context.children.send_ctrl_c_to_group(record.pid);
    if (group_outlives(*group, clock, clock.mono_now(), kCtrlCWait, kCtrlCPoll)) {
      context.children.stop_child_group(record.pid);
      // Still running: the run's own thread finishes it once the group ends.
      if (group_outlives(*group, clock, clock.mono_now(), kForceWait, kForcePoll)) return;
    }
  }
  std::optional<std::int32_t> code;
  {
    std::lock_guard guard(mutex);
    auto it = entries.find(sid);
    if (it == entries.end() || it->second.run_id != run_id) return;
    code = it->second.code.value_or(kStoppedCode);
  }
  finish_run(sid, run_id, code);
}

void RunTable::Core::start_supervisor(std::string sid, std::int32_t pid, std::uint64_t run_id) {
  start_worker("lumo-run-watch", [this, sid = std::move(sid), pid, run_id] {
    std::shared_ptr<platform::ProcessGroup> group = context.children.find_child_group(pid);
    while (group && platform::process_group_alive(*group)) {
      {
        std::lock_guard guard(mutex);
        if (closed) return;
      }
      context.clock.sleep_for(kTakenOverPoll);
    }
    finish_run(sid, run_id, std::nullopt);
    context.children.forget_ended_child_group(pid);
  });
}

void RunTable::stop_run(std::string_view sid) {
  m_core->stop_run(sid);
}

void RunTable::stop_runs_for_folders(std::string_view dir) {
  std::vector<std::string> sids;
  {
    std::lock_guard guard(m_core->mutex);
    for (const auto& [sid, entry] : m_core->entries)
      if (entry.state != kRunExited && entry.record.dir == dir) sids.push_back(sid);
  }
  for (const std::string& sid : sids)
    m_core->stop_run(sid);
}

void RunTable::stop_run_in_background(std::string_view sid) {
  if (!running_run_for_chat(sid)) return;
  m_core->start_worker("lumo-run-stop", [core = m_core.get(), sid = std::string(sid)] { core->stop_run(sid); });
}

void RunTable::forget_chat_run_files(std::string_view sid) {
  {
    std::lock_guard guard(m_core->mutex);
    auto it = m_core->entries.find(sid);
    if (it != m_core->entries.end() && it->second.state != kRunExited) {
      // The run's end removes them.
      it->second.forget_files = true;
      return;
    }
  }
  const platform::DataFolder& data = m_core->context.data;
  if (auto record = read_run_record(data, sid); record && run_process_alive(*record)) return;
  remove_run_record(data, sid);
  if (auto log = run_log_path(data, sid)) platform::remove_file_quietly(*log);
}

void RunTable::stop_all_runs() {
  std::vector<std::string> sids;
  {
    std::lock_guard guard(m_core->mutex);
    for (const auto& [sid, entry] : m_core->entries)
      if (entry.state != kRunExited) sids.push_back(sid);
  }
  std::vector<std::thread> stops;
  for (const std::string& sid : sids)
    stops.push_back(base::spawn_named(
        "lumo-run-stop", [core = m_core.get(), sid] { core->stop_run(sid); }, m_core->log()));
  for (std::thread& stop : stops)
    stop.join();
}

}  // namespace lumo::terminal
