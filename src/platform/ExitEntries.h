// The pruning rule of the list of processes being stopped: a later wait for them to end looks
// only at the entries that still matter, and each entry's holds on its processes are let go
// exactly once, when the entry leaves the list.
#pragma once

#include "base/Clock.h"
#include "platform/ProcessHandle.h"

#include <vector>

namespace lumo::platform {

// Processes that one stop is ending, and when the stop added them.
struct ExitEntry {
  base::MonoTime added;
  std::vector<ProcessHandle> handles;
};

// The entries to keep, in their order: those at most 29 whole seconds old with a process still
// running (tested in order without waiting; the first that runs keeps the entry). The others go
// with their handles closed, also when a process still runs past 30 seconds.
std::vector<ExitEntry> keep_live_exit_entries(std::vector<ExitEntry> entries, base::MonoTime now);

}  // namespace lumo::platform
