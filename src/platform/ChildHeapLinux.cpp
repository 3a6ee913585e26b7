/*
 * Builds the heap setting once, on the first call, and returns that same list afterwards.
 */
#include "platform/ChildHeap.h"

#include "platform/Environment.h"

#include <string>

namespace lumo::platform {

const EnvPairs& short_child_heap_env() {
  // The process's environment never changes after start-up.
  static const EnvPairs pairs = [] {
    std::string value = "glibc.malloc.trim_threshold=268435456";
    // Tunables are separated by colons; an empty setting adds nothing, not even the colon.
    if (std::optional<std::string> own = env_value("GLIBC_TUNABLES"); own && !own->empty()) value += ":" + *own;
    return EnvPairs{{"GLIBC_TUNABLES", std::move(value)}};
  }();
  return pairs;
}

}  // namespace lumo::platform
