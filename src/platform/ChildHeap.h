// How a short-lived child program's C library keeps its heap.
#pragma once

#include "platform/ProcessCommand.h"

namespace lumo::platform {

// Variables that make a short-lived child keep the memory it frees for its own reuse instead of
// handing it back to the system at every free: git, writing many objects in one run, otherwise
// faults in fresh zeroed pages for each of them. Settings of the process's own environment come
// after ours, so they win.
const EnvPairs& short_child_heap_env();

}  // namespace lumo::platform
