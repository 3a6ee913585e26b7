// How many processors this process may run on, so that work split across threads is split only
// where the threads can truly run at once.
#pragma once

namespace lumo::platform {

// The processors the process's affinity allows (at least 1).
unsigned usable_cpus();

}  // namespace lumo::platform
