/*
 * Places one inotify watch per real folder of a tree, then times only the close that drops them.
 */
#include "PlainWatches.h"

#include "platform/detail/InotifyMasks.h"

#include <chrono>
#include <sys/inotify.h>
#include <system_error>
#include <unistd.h>

namespace lumo::bench {

std::optional<WatchRelease> plain_watch_release(const std::filesystem::path& top) {
  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The events the store watcher asks for.
  constexpr std::uint32_t kMask = platform::detail::kWatchMask;
  WatchRelease release;
  bool placed = ::inotify_add_watch(fd, top.c_str(), kMask) >= 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       placed && !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so a link to a folder needs its own test.
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    placed = ::inotify_add_watch(fd, it->path().c_str(), kMask | IN_DONT_FOLLOW) >= 0;
    ++release.watches;
  }
  const auto start = std::chrono::steady_clock::now();
  ::close(fd);
  release.close_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Tested only after the close, so a refused watch still releases the descriptor.
  if (!placed || ec) return std::nullopt;
  // The loop counts the folders below `top`; this adds `top` itself, so three subfolders give 4.
  ++release.watches;
  return release;
}

}  // namespace lumo::bench
