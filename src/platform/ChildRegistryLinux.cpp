#include "platform/ChildRegistry.h"

#include "base/Text.h"
#include "platform/ProcessInfo.h"
#include "platform/ProgramSearch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace lumo::platform {

StopMode stop_mode_from_byte(std::uint8_t value) {
  if (value == 0) return StopMode::Terminate;
  if (value == 1) return StopMode::CtrlC;
  return StopMode::Group;
}

bool is_permit_or_console_host(std::string_view path) {
  std::string name = base::ascii_lower(path_file_name(path));
  return name == "lumo_permit.exe" || name == "lumo_permit" || name == "conhost.exe";
}

bool group_has_other_work(const std::vector<Pid>& pids, Pid leave_out) {
  for (Pid pid : pids) {
    if (pid == leave_out || pid == 0) continue;
    auto process = ProcessHandle::open(pid);
    if (!process || !process->running()) continue;
    auto path = process_image_path(*process);
    if (!path || !is_permit_or_console_host(*path)) return true;
  }
  return false;
}

std::optional<std::string> process_start_text(Pid pid) {
  auto start = process_start_time(pid);
  if (!start) return std::nullopt;
  return std::to_string(*start);
}

ChildRegistry::ChildRegistry(base::Clock& clock, base::Logger& log, EndedJobs& ended)
    : m_clock(clock), m_log(log), m_ended(ended) {}

void ChildRegistry::register_child_group(ProcessHandle own, std::unique_ptr<JobObject> job) {
  Pid pid = own.pid();
  auto group = std::make_shared<ProcessGroup>(std::move(own), std::move(job));
  std::lock_guard guard(m_mutex);
  std::erase_if(m_children, [&](const auto& entry) { return entry.first == pid; });
  // Only groups nobody else references can go; one snapshot serves every test.
  std::optional<std::vector<ProcessEntry>> table;
  std::erase_if(m_children, [&](const auto& entry) {
    if (entry.second.use_count() != 1) return false;
    if (!table) table = process_snapshot();
    return !process_group_alive_in(*table, *entry.second);
  });
  m_children.emplace_back(pid, std::move(group));
}

std::shared_ptr<ProcessGroup> ChildRegistry::find_child_group(Pid pid) const {
  std::lock_guard guard(m_mutex);
  for (const auto& [registered, group] : m_children)
    if (registered == pid) return group;
  return nullptr;
}

// Whether a process put into the job one by one still runs.
static bool assigned_member_runs(const JobSpec& spec) {
  for (const ProcessIdentity& member : spec.assigned) {
    auto entry = read_process_entry(member.pid);
    if (entry && entry->start == member.start && entry->running()) return true;
  }
  return false;
}

bool ChildRegistry::forget_collected_leader(Pid pid) {
  std::lock_guard guard(m_mutex);
  auto it = std::find_if(m_children.begin(), m_children.end(),
                         [&](const auto& entry) { return entry.first == pid; });
  if (it == m_children.end()) return true;
  ProcessGroup& group = *it->second;
  // Only a job led by a child that ended, which nobody but the registry holds.
  if (it->second.use_count() != 1 || group.kind != ProcessGroup::Kind::Job || !group.job->group_leader() ||
      group.process.running())
    return false;
  JobSpec spec = group.job->spec();
  if (assigned_member_runs(spec)) return false;
  // Every other member runs in the child's group or descends from a running member; with the
  // child collected, the system keeps the group's id while any member is left, so kill finds one.
  group.process.release_hold();
  if (::kill(-spec.group_leader->pid, 0) == 0 || errno != ESRCH) return false;
  m_children.erase(it);
  return true;
}

void ChildRegistry::forget_ended_child_group(Pid pid) {
  if (forget_collected_leader(pid)) return;
  std::shared_ptr<ProcessGroup> group = find_child_group(pid);
  if (!group || process_group_alive(*group)) return;
  std::lock_guard guard(m_mutex);
  // Dropped after the lock: the last hold of the child collects it.
  std::erase_if(m_children, [&](const auto& entry) { return entry.second == group; });
}

bool ChildRegistry::child_alive(Pid pid) const {
  if (pid < 0) return false;
  if (auto group = find_child_group(pid)) return process_group_alive(*group);
  if (pid == 0) return false;
  auto process = ProcessHandle::open(pid);
  return process && process->running();
}

void ChildRegistry::stop_child_group(Pid pid) {
  if (auto group = find_child_group(pid)) {
    stop_process_tree(*group, m_clock, m_ended);
    return;
  }
  m_log.line(fmt::format("[lumo] pid {} isn't a group Lumo holds: not stopped", pid));
}

// Whether the process descends from Lumo itself in `table` (in pid order): only such a process,
// found by pid alone, may be stopped; any other is not Lumo's to end.
static bool descends_from_us(std::span<const ProcessEntry> table, Pid pid) {
  Pid self = current_pid();
  for (int depth = 0; depth < 4096 && pid > 1; ++depth) {
    auto row = std::lower_bound(table.begin(), table.end(), pid,
                                [](const ProcessEntry& e, Pid wanted) { return e.pid < wanted; });
    if (row == table.end() || row->pid != pid) return false;
    if (row->parent == self) return true;
    pid = row->parent;
  }
  return false;
}

void ChildRegistry::stop_child(Pid pid, StopMode mode) {
  if (pid < 0) return;
  switch (mode) {
    case StopMode::CtrlC:
      send_ctrl_c_to_group(pid);
      return;
    case StopMode::Group:
      stop_child_group(pid);
      return;
    case StopMode::Terminate:
      break;
  }
  if (find_child_group(pid)) {
    stop_child_group(pid);
    return;
  }
  if (pid == 0) return;
  auto process = ProcessHandle::open(pid);
  if (!process || !process->running()) return;
  // One snapshot serves both the check and the walk below the process.
  std::vector<ProcessEntry> table = process_snapshot();
  if (!descends_from_us(table, pid)) {
    m_log.line(fmt::format("[lumo] pid {} isn't a process Lumo started: not stopped", pid));
    return;
  }
  std::vector<ProcessHandle> handles;
  StartTime start = process->start_time();
  handles.push_back(std::move(*process));
  for (ProcessHandle& handle : open_processes(walk_descendants(table, pid, start)))
    handles.push_back(std::move(handle));
  terminate_and_wait(handles, m_clock);
}

bool ChildRegistry::signal_child_group(Pid pid, int signal) const {
  auto group = find_child_group(pid);
  if (!group) return false;
  for (const ProcessHandle& handle : process_group_processes(*group))
    handle.send_signal(signal);
  return true;
}

void ChildRegistry::send_ctrl_c_to_group(Pid pid) const {
  if (!signal_child_group(pid, SIGINT))
    m_log.line(fmt::format("[lumo] pid {} isn't a group Lumo holds: no Ctrl+C sent", pid));
}

bool ChildRegistry::keep_busy_child_group(Pid pid) {
  auto group = find_child_group(pid);
  if (!group) return false;
  if (!group_has_other_work(process_group_pids(*group), pid)) return false;
  std::lock_guard guard(m_background_mutex);
  if (std::find(m_background.begin(), m_background.end(), group) == m_background.end())
    m_background.push_back(std::move(group));
  return true;
}

bool ChildRegistry::background_group_busy(Pid pid) const {
  std::lock_guard guard(m_background_mutex);
  for (const auto& group : m_background)
    if (group->pid() == pid && group_has_other_work(process_group_pids(*group), pid)) return true;
  return false;
}

void ChildRegistry::child_registry_take(Pid pid) {
  std::vector<std::shared_ptr<ProcessGroup>> taken;
  {
    std::lock_guard guard(m_background_mutex);
    auto split = std::stable_partition(m_background.begin(), m_background.end(),
                                       [&](const auto& group) { return group->pid() != pid; });
    taken.assign(std::make_move_iterator(split), std::make_move_iterator(m_background.end()));
    m_background.erase(split, m_background.end());
  }
  for (const auto& group : taken)
    stop_process_tree(*group, m_clock, m_ended);
}

bool ChildRegistry::reattach_job_after_restart(Pid pid, std::string_view start_text) {
  if (pid < 0) return false;
  if (auto group = find_child_group(pid)) return process_group_alive(*group);
  if (pid == 0) return false;
  auto entry = read_process_entry(pid);
  if (!entry || !entry->running() || std::to_string(entry->start) != start_text) return false;
  auto process = ProcessHandle::open_if_same(pid, entry->start);
  if (!process || !process->running()) return false;
  // The child still leads the process group it was started in: that group is its job.
  if (entry->group == pid) {
    register_child_group(std::move(*process),
                         std::make_unique<JobObject>(GroupLeader{pid, entry->start, entry->session}));
    return true;
  }
  m_log.line(fmt::format("[lumo] pid {}: no job of Lumo's by name: taken back by its parent links", pid));
  auto job = std::make_unique<JobObject>();
  adopt_into_job(*process, *job);
  register_child_group(std::move(*process), std::move(job));
  return true;
}

std::size_t ChildRegistry::size() const {
  std::lock_guard guard(m_mutex);
  return m_children.size();
}

std::size_t ChildRegistry::background_size() const {
  std::lock_guard guard(m_background_mutex);
  return m_background.size();
}

}  // namespace lumo::platform
