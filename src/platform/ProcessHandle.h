// One process as Lumo holds it: its pid together with its start time, so that a pid the system
// has since given to another process is never taken for it. Also the table of all processes
// (one snapshot of /proc) that the tree walks read.
#pragma once

#include "platform/WakeSignal.h"
#include "base/Clock.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumo::platform {

using Pid = std::int32_t;
// When a process started, in clock ticks since boot. Two processes with one pid never share it.
using StartTime = std::uint64_t;

// A process by its pid and start time: a pid that the system has since given to another process
// never matches it.
struct ProcessIdentity {
  Pid pid = 0;
  StartTime start = 0;
  bool operator==(const ProcessIdentity&) const = default;
};

// One row of a process snapshot.
struct ProcessEntry {
  Pid pid = 0;
  Pid parent = 0;
  Pid group = 0;    // process group id
  Pid session = 0;  // session id
  StartTime start = 0;
  char state = 'R';  // as the kernel reports it; 'Z' and 'X' have ended

  bool running() const { return state != 'Z' && state != 'X' && state != 'x'; }
  bool operator==(const ProcessEntry&) const = default;
};

// Every process of the system, in ascending pid order. Empty when /proc can't be read.
std::vector<ProcessEntry> process_snapshot();
// The row of one process; nullopt when there is none.
std::optional<ProcessEntry> read_process_entry(Pid pid);
// The start time of a running process; nullopt for a pid that is not positive or does not run.
std::optional<StartTime> process_start_time(Pid pid);
Pid current_pid();

// An open hold on one process. Signals reach only the process it was opened on: through a pidfd
// where the kernel has them, otherwise after checking that the pid still has the same start time.
// Move-only; dropping it ends nothing.
class ProcessHandle {
 public:
  // The process that has this pid now; nullopt when none does (pid 0 and negatives included).
  static std::optional<ProcessHandle> open(Pid pid);
  // The process with this pid only when it is still the one that started at `start`.
  static std::optional<ProcessHandle> open_if_same(Pid pid, StartTime start);
  // A hold on a child this process has just started. While any hold on a child exists, the
  // child is not collected after it ends, so its pid (and the id of the group it leads) cannot
  // be given to another process; the last hold to go collects it. Only the starter makes these.
  static ProcessHandle for_started_child(Pid pid, StartTime start);
  // A hold on a child this process has just started only to wait for it (by its pid, which the
  // hold keeps its own): it has no identity to check a signal against, so no signal reaches the
  // child through it and running() reads false; the last hold collects it as usual.
  static ProcessHandle for_waited_child(Pid pid);

  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  Pid pid() const { return m_pid; }
  StartTime start_time() const { return m_start; }
  // False once the process has ended (a process that ended but was not yet collected by its
  // parent has ended too).
  bool running() const;
  // Waits until the process ends (true) or `wake` is raised (false). Where the system gives no
  // descriptor for the process, false at once: the caller waits its own way.
  bool wait_ended(const WakeSignal& wake) const;
  // Sends `signal` to this very process; false when it has ended or the signal was refused.
  bool send_signal(int signal) const;
  // Ends the process at once (SIGKILL).
  bool terminate() const;
  // A second hold on the same process.
  std::optional<ProcessHandle> duplicate() const;
  // Gives up this handle's hold on a started child (the last hold to go collects it once it has
  // ended); the handle still names the process, but no longer keeps its pid from being given out.
  void release_hold();

 private:
  ProcessHandle(Pid pid, StartTime start, int pidfd, bool holds_child)
      : m_pid(pid), m_start(start), m_pidfd(pidfd), m_holds_child(holds_child) {}
  bool same_process_running() const;

  Pid m_pid = 0;
  StartTime m_start = 0;
  int m_pidfd = -1;
  bool m_holds_child = false;
};

// Waits until every process has ended or the monotonic `deadline` of `clock` has passed, looking
// every few milliseconds. True when all ended.
bool wait_all_ended(std::span<const ProcessHandle> handles, base::MonoTime deadline, base::Clock& clock);

}  // namespace lumo::platform
