// The children that end when Lumo quits: commands that wait on the network (fetches, pushes,
// clones) can hang for minutes, and a quit must not wait for them nor leave them running. While
// such a child runs, its process group is listed here; end_all() ends every listed group, and a
// command that would start after it is refused. Each group is first asked to end, so that a git
// removes the lock files it holds, and killed only when it is still there a moment later.
#pragma once

#include "base/Clock.h"
#include "base/Result.h"
#include "platform/ProcessTree.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace lumo::platform {

class QuitJobs {
 public:
  // The clock times the waits for the ended groups: a second for them to end when asked, then at
  // most 2 seconds for the ones killed.
  explicit QuitJobs(base::Clock& clock) : m_clock(clock) {}
  QuitJobs(const QuitJobs&) = delete;
  QuitJobs& operator=(const QuitJobs&) = delete;

  // Whether a command to be listed may start: once end_all() has run, an error that says Lumo is
  // quitting, and the command is not started.
  Result<void> admit_start() const;
  // Lists a running group; its key for remove(). A group listed after end_all() (it started as
  // the quit began) is ended at once instead, and the key is 0.
  std::uint64_t add(GroupLeader leader);
  // Takes a group off the list (its child has ended); key 0 does nothing.
  void remove(std::uint64_t key);
  // Ends every listed group and marks the list as ending. Safe to call more than once.
  void end_all();
  // Ends the groups listed now; a group listed later runs on.
  void end_listed();
  // Waits up to `grace` for the listed groups to end by themselves, then ends the rest as end_all().
  void end_all_after(std::chrono::nanoseconds grace);

 private:
  // Ends the groups listed now; with `mark_ending` the groups listed later end as they come.
  void end_groups(bool mark_ending);
  base::Clock& m_clock;
  mutable std::mutex m_mutex;
  std::map<std::uint64_t, GroupLeader> m_groups;
  std::uint64_t m_next = 1;
  bool m_ending = false;
};

}  // namespace lumo::platform
