#include "platform/ProcessTree.h"

#include "platform/ProcessInfo.h"
#include "platform/detail/GroupEnding.h"

#include <algorithm>
#include <csignal>

namespace lumo::platform {

namespace {

constexpr auto kTreeWait = std::chrono::seconds(2);

// Sends `signal` to every process of the job in the snapshot `table`: each member through its
// handle, and the whole group at once, which also reaches members started since the snapshot. The
// group signal is sent only while the leader still holds the group's id, so it can't reach a
// stranger's group. Returns the members' handles for the caller to wait for or to record.
std::vector<ProcessHandle> signal_job_members(std::span<const ProcessEntry> table, const JobSpec& spec,
                                              int signal) {
  std::vector<ProcessHandle> handles = open_processes(job_members(table, spec));
  for (const ProcessHandle& handle : handles)
    handle.send_signal(signal);
  if (spec.group_leader && group_signal_is_safe(table, *spec.group_leader))
    ::killpg(spec.group_leader->pid, signal);
  return handles;
}

// Ends every process now in the job (SIGKILL), from one snapshot.
std::vector<ProcessHandle> end_job_members(const JobObject& job) {
  return signal_job_members(process_snapshot(), job.spec(), SIGKILL);
}

}  // namespace

std::vector<ProcessHandle> open_processes(std::span<const ProcessEntry> entries) {
  std::vector<ProcessHandle> handles;
  handles.reserve(entries.size());
  for (const ProcessEntry& entry : entries)
    if (auto handle = ProcessHandle::open_if_same(entry.pid, entry.start))
      handles.push_back(std::move(*handle));
  return handles;
}

std::vector<ProcessHandle> process_descendants(Pid pid, StartTime start) {
  return open_processes(walk_descendants(process_snapshot(), pid, start));
}

std::vector<Pid> descendant_pids(Pid pid) {
  if (pid == 0) return {};
  auto process = ProcessHandle::open(pid);
  if (!process || !process->running()) return {};
  std::vector<Pid> pids;
  for (const ProcessHandle& handle : process_descendants(pid, process->start_time()))
    if (handle.pid() != 0) pids.push_back(handle.pid());
  return pids;
}

JobObject::~JobObject() {
  if (kill_on_close()) terminate();
}

bool JobObject::assign(const ProcessHandle& process) {
  if (!process.running()) return false;
  std::lock_guard guard(m_mutex);
  ProcessIdentity identity{process.pid(), process.start_time()};
  if (std::find(m_assigned.begin(), m_assigned.end(), identity) == m_assigned.end())
    m_assigned.push_back(identity);
  return true;
}

void JobObject::set_kill_on_close(bool on) {
  std::lock_guard guard(m_mutex);
  m_kill_on_close = on;
}

bool JobObject::kill_on_close() const {
  std::lock_guard guard(m_mutex);
  return m_kill_on_close;
}

JobSpec JobObject::spec() const {
  std::lock_guard guard(m_mutex);
  return {m_group_leader, m_assigned};
}

void JobObject::terminate() const {
  end_job_members(*this);
}

std::vector<Pid> job_process_ids(const JobObject& job) {
  std::vector<Pid> pids;
  for (const ProcessEntry& entry : job_members(process_snapshot(), job.spec()))
    pids.push_back(entry.pid);
  return pids;
}

std::vector<ProcessHandle> job_tree_processes(const JobObject& job) {
  return open_processes(job_members(process_snapshot(), job.spec()));
}

std::vector<Pid> process_group_pids(const ProcessGroup& group) {
  if (group.kind == ProcessGroup::Kind::Job) return job_process_ids(*group.job);
  std::vector<Pid> pids;
  if (group.process.running()) pids.push_back(group.pid());
  for (const ProcessEntry& entry :
       walk_descendants(process_snapshot(), group.pid(), group.process.start_time()))
    if (entry.pid != 0) pids.push_back(entry.pid);
  return pids;
}

bool pid_is_console_host(Pid pid) {
  if (pid == 0) return false;
  auto process = ProcessHandle::open(pid);
  if (!process) return false;
  auto path = process_image_path(*process);
  return path && is_console_host_path(*path);
}

bool process_group_alive(const ProcessGroup& group) {
  if (group.kind == ProcessGroup::Kind::Process && group.process.running()) return true;
  return process_group_alive_in(process_snapshot(), group);
}

bool process_group_alive_in(std::span<const ProcessEntry> table, const ProcessGroup& group) {
  if (group.kind == ProcessGroup::Kind::Job) {
    for (const ProcessEntry& entry : job_members(table, group.job->spec()))
      if (!pid_is_console_host(entry.pid)) return true;
    return false;
  }
  if (group.process.running()) return true;
  return !walk_descendants(table, group.pid(), group.process.start_time()).empty();
}

std::vector<ProcessHandle> process_group_processes(const ProcessGroup& group) {
  std::vector<ProcessHandle> handles;
  if (group.kind == ProcessGroup::Kind::Job) {
    handles = job_tree_processes(*group.job);
  } else {
    if (auto own = group.process.duplicate(); own && own->running()) handles.push_back(std::move(*own));
    for (ProcessHandle& handle : process_descendants(group.pid(), group.process.start_time()))
      handles.push_back(std::move(handle));
  }
  std::stable_partition(handles.begin(), handles.end(),
                        [&](const ProcessHandle& h) { return h.pid() == group.pid(); });
  return handles;
}

void terminate_and_wait(std::span<const ProcessHandle> handles, base::Clock& clock) {
  if (handles.empty()) return;
  for (const ProcessHandle& handle : handles)
    handle.terminate();
  wait_all_ended(handles, clock.mono_now() + kTreeWait, clock);
}

std::size_t end_session(ProcessIdentity leader, base::Clock& clock) {
  std::vector<ProcessHandle> handles = open_processes(session_members(process_snapshot(), leader));
  terminate_and_wait(handles, clock);
  return handles.size();
}

void terminate_job(const JobObject& job, base::Clock& clock) {
  std::vector<ProcessHandle> handles = end_job_members(job);
  wait_all_ended(handles, clock.mono_now() + kTreeWait, clock);
}

void detail::end_groups_letting_them_clean_up(std::span<const GroupLeader> leaders,
                                              std::chrono::nanoseconds grace, base::Clock& clock) {
  // Every group is signalled from one snapshot, and all are waited for together: a group whose
  // processes are slow to go (a git stuck in a file system call) doesn't add its wait to the others'.
  const auto signal_all = [leaders](int signal) {
    const std::vector<ProcessEntry> table = process_snapshot();
    std::vector<ProcessHandle> signalled;
    for (const GroupLeader& leader : leaders)
      for (ProcessHandle& handle : signal_job_members(table, JobSpec{leader, {}}, signal))
        signalled.push_back(std::move(handle));
    return signalled;
  };
  wait_all_ended(signal_all(SIGTERM), clock.mono_now() + grace, clock);
  wait_all_ended(signal_all(SIGKILL), clock.mono_now() + kTreeWait, clock);
}

bool adopt_into_job(const ProcessHandle& process, JobObject& job) {
  if (!job.assign(process)) return false;
  for (const ProcessHandle& handle : process_descendants(process.pid(), process.start_time()))
    job.assign(handle);
  return true;
}

bool adopt_pid_into_job(Pid pid, JobObject& job) {
  if (pid == 0) return false;
  auto process = ProcessHandle::open(pid);
  return process && adopt_into_job(*process, job);
}

void stop_process_tree(const ProcessGroup& group, base::Clock& clock, EndedJobs& ended) {
  if (group.kind == ProcessGroup::Kind::Job) {
    terminate_job(*group.job, clock);
    return;
  }
  if (group.process.running()) {
    JobObject job;
    job.set_kill_on_close(true);
    if (adopt_into_job(group.process, job)) {
      terminate_job(job, clock);
      ended.drop_job_object(job, clock);
      return;
    }
  }
  // The child ended (or could not be taken into a job): what it started after its own start
  // still names it as parent and is ended through its parent links.
  std::vector<ProcessHandle> descendants = process_descendants(group.pid(), group.process.start_time());
  group.process.terminate();
  terminate_and_wait(descendants, clock);
  wait_all_ended(std::span<const ProcessHandle>(&group.process, 1), clock.mono_now() + kTreeWait, clock);
}

void end_console_job(std::unique_ptr<JobObject> job, bool let_detached_live, Pid console_session,
                     base::Clock& clock, EndedJobs& ended) {
  if (!job) return;
  auto in_console = [&](const ProcessEntry& entry) {
    return entry.pid != 0 && entry.session == console_session;
  };
  std::vector<ProcessEntry> members = job_members(process_snapshot(), job->spec());
  bool all_in_console = std::all_of(members.begin(), members.end(), in_console);
  if (!let_detached_live || members.empty() || all_in_console) {
    ended.drop_job_object(*job, clock);
    return;
  }
  // Programs detached from the terminal keep running: the job no longer ends them when dropped.
  job->set_kill_on_close(false);
  std::vector<ProcessEntry> console;
  std::copy_if(members.begin(), members.end(), std::back_inserter(console), in_console);
  terminate_and_wait(open_processes(console), clock);
  // Programs started while the first ones were ending.
  members = job_members(process_snapshot(), job->spec());
  console.clear();
  std::copy_if(members.begin(), members.end(), std::back_inserter(console), in_console);
  terminate_and_wait(open_processes(console), clock);
}

EndedJobs& EndedJobs::process() {
  static EndedJobs* instance = new EndedJobs();
  return *instance;
}

void EndedJobs::drop_job_object(const JobObject& job, base::Clock& clock) {
  std::vector<ProcessHandle> handles = end_job_members(job);
  std::lock_guard guard(m_mutex);
  base::MonoTime now = clock.mono_now();
  prune_ended_jobs(m_jobs, now);
  if (!handles.empty()) m_jobs.push_back({now, std::move(handles)});
}

bool EndedJobs::wait_ended_jobs(std::chrono::nanoseconds timeout, base::Clock& clock) {
  base::MonoTime deadline = clock.mono_now() + timeout;
  std::vector<EndedJob> taken;
  {
    std::lock_guard guard(m_mutex);
    taken.swap(m_jobs);
  }
  bool all_ended = true;
  for (const EndedJob& job : taken)
    if (!wait_all_ended(job.processes, deadline, clock)) all_ended = false;
  prune_ended_jobs(taken, clock.mono_now());
  std::lock_guard guard(m_mutex);
  for (EndedJob& job : taken)
    m_jobs.push_back(std::move(job));
  return all_ended;
}

std::size_t EndedJobs::size() const {
  std::lock_guard guard(m_mutex);
  return m_jobs.size();
}

}  // namespace lumo::platform
