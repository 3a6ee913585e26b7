// Handing memory the process has freed back to the system. The allocator keeps what it frees for
// later allocations, in one heap per thread that allocated; after a burst of work (a large folder
// read on several threads, a window's first load of a large chat list) most of that is never
// asked for again, yet it stays resident.
#pragma once

#include <chrono>

namespace lumo::base {
class Runtime;
}

namespace lumo::platform {

// The allocator's settings for the application's long life, before its threads start: buffers
// of 128 KiB and more always come from the system and go back to it when freed (the allocator
// would otherwise raise that bound to the largest buffer freed so far, keeping every large reply
// of a burst resident), at most two heaps serve the threads (each thread's own heap keeps its
// free memory from the others), and free memory above 128 KiB at a heap's end goes back at once.
void tune_allocator_for_long_run();

// Gives the allocator's whole free pages back to the system; nothing where the allocator can't.
// It walks every heap, so it is for the end of a burst, not for a loop.
void return_free_memory();

// The same, on a worker of `runtime`, `delay` after the first call that finds none pending: the
// calls of one burst make one return, after it. Nothing when the runtime shuts down first.
void return_free_memory_after(base::Runtime& runtime,
                              std::chrono::milliseconds delay = std::chrono::milliseconds(500));

}  // namespace lumo::platform
