// Handing memory the process has freed back to the system. The allocator keeps what it frees for
// later allocations, in one heap per thread that allocated; after a burst of work on threads of
// its own (a large folder read on several threads) most of that is never asked for again, yet it
// stays resident. A call after such a burst gives back the whole free pages of every heap.
#pragma once

namespace lumo::platform {

// Gives the allocator's whole free pages back to the system; nothing where the allocator can't.
// It walks every heap, so it is for the end of a burst, not for a loop.
void return_free_memory();

}  // namespace lumo::platform
