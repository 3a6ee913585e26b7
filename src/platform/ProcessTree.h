// Process trees and jobs: a child's descendants found through parent links and start times, the
// job that holds a started child and everything it starts, ending a job or a tree with a bounded
// wait, and the short list of ended jobs that quitting waits for.
//
// A job here is a process group led by the child, together with processes explicitly put into it
// (adopted) and every descendant of its members found through parent links, so programs that
// left the group (setsid) are still reached while their parent chain holds.
#pragma once

#include "base/Clock.h"
#include "platform/ProcessHandle.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumo::platform {

// The child that leads a job's process group, as it was when the job was made.
struct GroupLeader {
  Pid pid = 0;
  StartTime start = 0;
  Pid session = 0;
  bool operator==(const GroupLeader&) const = default;
};

// The descendants of `root` in `table`: a process counts when its parent is the root or a
// counted process, it still runs, it is neither the root nor pid 0, and it did not start before
// its parent (so a reused pid is never taken for a child). A `root_start` of 0 accepts every
// child of the root by time. Processes that ended are not walked further. In the order found.
std::vector<ProcessEntry> walk_descendants(std::span<const ProcessEntry> table, Pid root,
                                           StartTime root_start);

// The processes of these rows that are still the same process, opened; the others are left out.
std::vector<ProcessHandle> open_processes(std::span<const ProcessEntry> entries);
// `walk_descendants` over a fresh snapshot, each descendant opened for the caller.
std::vector<ProcessHandle> process_descendants(Pid pid, StartTime start);
// The pids of the descendants of a running process; empty for pid 0 or a process that has ended.
std::vector<Pid> descendant_pids(Pid pid);

// What a job holds, as the pure member rule sees it.
struct JobSpec {
  std::optional<GroupLeader> group_leader;  // the job is this leader's process group
  std::vector<ProcessIdentity> assigned;    // processes put into the job one by one
};
// The running members of a job in `table`: the leader's group, the assigned processes, and every
// descendant of these through parent links; each once, in that order. A group member must not
// have started before the leader. While the leader's pid names another process the group is a
// stranger's (its id was given out again) and has no members here; once the leader is gone,
// members must also be in the leader's session.
std::vector<ProcessEntry> job_members(std::span<const ProcessEntry> table, const JobSpec& spec);
// The running processes of the session that `leader` made (a session's id is its leader's pid),
// each process group in it included, however its programs left the leader's group: none while the
// leader's pid names another process (the id was given out again), otherwise every process of that
// session that did not start before the leader. In the order of `table`.
std::vector<ProcessEntry> session_members(std::span<const ProcessEntry> table, ProcessIdentity leader);
// Whether signalling the leader's whole process group at once reaches only the job: the leader
// (ended or not, but not yet collected) still holds its pid.
bool group_signal_is_safe(std::span<const ProcessEntry> table, const GroupLeader& leader);

// One job. Without kill-on-close, dropping it ends nothing; with it, dropping it ends every
// process in it.
class JobObject {
 public:
  // An empty job; processes join it through assign().
  JobObject() = default;
  // The job of a child that leads its own process group.
  explicit JobObject(GroupLeader group_leader) : m_group_leader(group_leader) {}
  JobObject(const JobObject&) = delete;
  JobObject& operator=(const JobObject&) = delete;
  ~JobObject();

  // Puts a running process (and so, through parent links, what it starts) into the job.
  bool assign(const ProcessHandle& process);
  void set_kill_on_close(bool on);
  bool kill_on_close() const;
  const std::optional<GroupLeader>& group_leader() const { return m_group_leader; }
  JobSpec spec() const;

  // Ends every process now in the job (SIGKILL), without waiting.
  void terminate() const;

 private:
  std::optional<GroupLeader> m_group_leader;
  mutable std::mutex m_mutex;
  std::vector<ProcessIdentity> m_assigned;
  bool m_kill_on_close = false;
};

// The pids of the job's running processes.
std::vector<Pid> job_process_ids(const JobObject& job);
// The job's running processes, opened.
std::vector<ProcessHandle> job_tree_processes(const JobObject& job);

// Lumo's hold on one started child: its job, or only the child itself, whose tree is then found
// through parent links. Dropping the last reference ends nothing.
struct ProcessGroup {
  enum class Kind { Job, Process };

  ProcessGroup(ProcessHandle own, std::unique_ptr<JobObject> job_object)
      : kind(job_object ? Kind::Job : Kind::Process), job(std::move(job_object)), process(std::move(own)) {}

  Kind kind;
  std::unique_ptr<JobObject> job;  // Kind::Job only
  ProcessHandle process;           // the child itself
  Pid pid() const { return process.pid(); }
};

std::vector<Pid> process_group_pids(const ProcessGroup& group);
// Whether anything of the group still runs (console hosts do not count).
bool process_group_alive(const ProcessGroup& group);
// The same against a snapshot already taken.
bool process_group_alive_in(std::span<const ProcessEntry> table, const ProcessGroup& group);
// The group's running processes, opened, the child itself first.
std::vector<ProcessHandle> process_group_processes(const ProcessGroup& group);
// Whether the program at this path is a console host ("conhost.exe", a Windows program).
bool is_console_host_path(std::string_view path);
bool pid_is_console_host(Pid pid);

class EndedJobs;

// Ends the processes and waits for them together, at most 2 seconds in all.
void terminate_and_wait(std::span<const ProcessHandle> handles, base::Clock& clock);
// Ends every process of the job, also descendants that left it, and waits as above.
void terminate_job(const JobObject& job, base::Clock& clock);
// Ends a group's whole tree. A child that already exited still has its live descendants ended.
void stop_process_tree(const ProcessGroup& group, base::Clock& clock, EndedJobs& ended);
// Puts a running process and its current descendants into the job; false (nothing assigned)
// for a process that has ended.
bool adopt_into_job(const ProcessHandle& process, JobObject& job);
// The same for the process that has this pid now; false also for pid 0.
bool adopt_pid_into_job(Pid pid, JobObject& job);
// Ends `session_members` of a fresh snapshot and waits as terminate_and_wait does; how many it
// ended.
std::size_t end_session(ProcessIdentity leader, base::Clock& clock);
// Ends what runs in one terminal (the processes of the session `console_session`). With
// `let_detached_live`, processes of other sessions keep running and the job stops ending things
// when dropped; otherwise everything in the job ends.
void end_console_job(std::unique_ptr<JobObject> job, bool let_detached_live, Pid console_session,
                     base::Clock& clock, EndedJobs& ended);

// One job that was ended: when, and the processes it held then.
struct EndedJob {
  base::MonoTime when;
  std::vector<ProcessHandle> processes;
};

// Keeps the entries that are younger than 30 seconds and still have a running process; drops
// the others (closing their handles). Order is kept.
void prune_ended_jobs(std::vector<EndedJob>& list, base::MonoTime now);

// The list of ended jobs, so that quitting can wait until their processes are gone.
class EndedJobs {
 public:
  // The process-wide list.
  static EndedJobs& process();

  // Ends the job's processes and records those it held (with their descendants). Never fails and
  // never waits; the caller drops the job afterwards.
  void drop_job_object(const JobObject& job, base::Clock& clock);
  // Waits until every recorded process has ended or `timeout` has passed; true when all ended.
  // Entries that still run and are younger than 30 seconds go back on the list.
  bool wait_ended_jobs(std::chrono::nanoseconds timeout, base::Clock& clock);
  std::size_t size() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<EndedJob> m_jobs;
};

}  // namespace lumo::platform
