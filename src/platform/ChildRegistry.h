// The registry of started children: every child started in a job is held here under its pid,
// and the rest of the program names a child only by that pid to test it for life, stop it,
// interrupt it, keep its left-over programs, or find it again after Lumo restarts.
//
// The registry and the list of background groups each have one lock; the two are never held
// together, and nothing is stopped or waited for under either.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/ProcessTree.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {

enum class StopMode : std::uint8_t {
  Terminate = 0,  // end the process and its tree
  CtrlC = 1,      // interrupt the child's group (SIGINT)
  Group = 2,      // end the registered group
};
// Every byte other than 0 and 1 means Group.
StopMode stop_mode_from_byte(std::uint8_t value);

// Whether the program at this path only serves an agent and is no work of its own: the
// permission tool ("lumo_permit", "lumo_permit.exe") or a console host ("conhost.exe").
bool is_permit_or_console_host(std::string_view path);
// Whether any of the pids but `leave_out` (and 0) is a running process other than those above; a
// process whose program can't be read counts as work.
bool group_has_other_work(const std::vector<Pid>& pids, Pid leave_out);
// The start time of a running process as decimal text, stored by callers with the pid to find
// the process again after a restart; nullopt for a pid that is not positive or not running.
std::optional<std::string> process_start_text(Pid pid);

class ChildRegistry {
 public:
  // One per program; the programs' entries make it.
  ChildRegistry(base::Clock& clock, base::Logger& log, EndedJobs& ended = EndedJobs::process());
  ChildRegistry(const ChildRegistry&) = delete;
  ChildRegistry& operator=(const ChildRegistry&) = delete;

  // Holds a started child under its pid: in `job` when it has one. An entry with the same pid
  // is replaced, and entries that only the registry still references and whose group no longer
  // runs are dropped.
  void register_child_group(ProcessHandle own, std::unique_ptr<JobObject> job);
  std::shared_ptr<ProcessGroup> find_child_group(Pid pid) const;
  // Lets go of a registered child whose group no longer runs (the child ended and nothing it
  // started is left), so that the ended child is collected now rather than at the next start; a
  // group that still runs stays held. An ended child that only the registry holds is collected
  // either way: the group's id stays taken while members are left, and the rest of the group is
  // then found, and ended, as that of a leader that is gone.
  void forget_ended_child_group(Pid pid);
  // A registered child: whether its group runs; another pid: whether that process runs.
  bool child_alive(Pid pid) const;
  // Ends the registered group's whole tree; an unknown pid is only logged.
  void stop_child_group(Pid pid);
  void stop_child(Pid pid, StopMode mode);
  // Sends `signal` to every running process of the registered group, the child first; false
  // when the pid is not registered. Interrupting a child is this with SIGINT.
  bool signal_child_group(Pid pid, int signal) const;
  // Ctrl-C for a registered child: SIGINT to every running process of its group, the child
  // first, each checked by its start time. Signals reach the group directly here, so no
  // forwarding process is needed. An unregistered pid is logged and nothing is sent.
  void send_ctrl_c_to_group(Pid pid) const;
  // Called when an agent's own process has ended: when its group still runs other work, the
  // group is kept in the background list (once) and the answer is true.
  bool keep_busy_child_group(Pid pid);
  // Whether a background group of this pid still runs other work.
  bool background_group_busy(Pid pid) const;
  // Takes the background groups of this pid off the list and ends their trees.
  void child_registry_take(Pid pid);
  // Finds a child started by an earlier run of Lumo again: the pid must still have this start
  // text, so a pid that was given to another process is never taken.
  bool reattach_job_after_restart(Pid pid, std::string_view start_text);

  std::size_t size() const;
  std::size_t background_size() const;

 private:
  base::Clock& m_clock;
  base::Logger& m_log;
  EndedJobs& m_ended;
  // Forgets a registered job whose child ended and left no process, told without a look at every
  // process; false when members may be left (or the entry isn't one this can tell for), true
  // also when nothing is registered under the pid.
  bool forget_collected_leader(Pid pid);

  mutable std::mutex m_mutex;
  std::vector<std::pair<Pid, std::shared_ptr<ProcessGroup>>> m_children;
  mutable std::mutex m_background_mutex;
  std::vector<std::shared_ptr<ProcessGroup>> m_background;
};

}  // namespace lumo::platform
