#include "platform/ExitEntries.h"

#include <algorithm>
#include <chrono>

namespace lumo::platform {

namespace {

constexpr std::chrono::seconds kOldestKept{29};

}  // namespace

std::vector<ExitEntry> keep_live_exit_entries(std::vector<ExitEntry> entries, base::MonoTime now) {
  std::vector<ExitEntry> kept;
  for (ExitEntry& entry : entries) {
    auto age = std::chrono::floor<std::chrono::seconds>(now - entry.added);
    if (age > kOldestKept) continue;
    if (std::ranges::any_of(entry.handles, [](const ProcessHandle& handle) { return handle.running(); }))
      kept.push_back(std::move(entry));
  }
  // The entries not kept close their handles as `entries` goes.
  return kept;
}

}  // namespace lumo::platform
