// Peer work for the quit over a large store: the system's release of the watches a store watcher
// holds, with nothing else around it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace lumo::bench {

struct WatchRelease {
  std::size_t watches = 0;
  double close_ms = 0;
};

// Watches `top` and every folder below it on one inotify instance, as a recursive folder watcher
// does, then times the instance's close, which releases them all; none when a watch can't be
// placed.
std::optional<WatchRelease> plain_watch_release(const std::filesystem::path& top);

}  // namespace lumo::bench
