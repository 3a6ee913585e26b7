/*
 * Counts the CPUs in the calling thread's affinity mask, or answers 1 without a usable count.
 */
#include "platform/UsableCpus.h"

#include <sched.h>

namespace lumo::platform {

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace lumo::platform
