#include "platform/FreeMemory.h"

#include "base/Runtime.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumo::platform {

namespace {

constexpr int kLargeBuffer = 128 * 1024;
constexpr int kHeaps = 2;

std::atomic<bool> g_return_pending{false};

}  // namespace

void tune_allocator_for_long_run() {
#if defined(__GLIBC__)
  // A setting the allocator refuses leaves its default, which only holds more memory.
  (void)::mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
  (void)::mallopt(M_TRIM_THRESHOLD, kLargeBuffer);
  (void)::mallopt(M_ARENA_MAX, kHeaps);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  // Whether anything was given back changes nothing for the caller.
  (void)::malloc_trim(0);
#endif
}

void return_free_memory_after(base::Runtime& runtime, std::chrono::milliseconds delay) {
  if (g_return_pending.exchange(true)) return;
  runtime.post_after(delay, [] {
    g_return_pending.store(false);
    return_free_memory();
  });
}

}  // namespace lumo::platform
