// The children this process started, and the holds on them. A child stays uncollected (a zombie
// once it ends) while anything holds it, so its pid and the id of the group it leads are not
// given out again meanwhile; the last hold to go collects it, or the children's thread (once the
// program started it) does once it ends. Children that other code in the process started are never collected
// here; with Lumo as subreaper, orphans handed to it from groups and sessions of its own children are.
#pragma once

#include "base/Forward.h"
#include "platform/ProcessHandle.h"

#include <functional>

namespace lumo::platform::detail {

void hold_child(Pid pid);
// The last release of an ended child collects it at once; a running one is left to the thread.
void release_child(Pid pid);
// Runs `start` (which forks and returns the child's pid, or -1) with the table locked, and holds
// the new child before anyone could collect it.
Pid start_held(const std::function<Pid()>& start);
// Collects every ended child of this process that nobody holds.
void collect_unheld_children();
// Runs `job` on the long-lived thread "lumo-children" and waits for it; false, without running
// it, when that thread was never started. A child whose parent-death signal must fire only when
// Lumo itself ends is started there: the kernel sends that signal when the starting thread
// ends, and this thread lasts as long as the process.
bool run_on_child_thread(const std::function<void()>& job);
// Starts the thread that collects unheld children, once per process; later calls do nothing.
// `clock` and `log` must last as long as the process.
void start_child_thread(base::Clock& clock, base::Logger& log);
// From now on, also collect orphans handed to this process that are not in its own process
// group (they come from the groups and sessions its children lead).
void collect_orphans();

}  // namespace lumo::platform::detail
