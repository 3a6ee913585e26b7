/*
 * Compares lists of watched folders and swaps one for another, touching the watcher only when the
 * plan differs from the list in force.
 */
#include "harness/detail/WatchLists.h"

#include "platform/FolderWatcher.h"

#include <algorithm>
#include <system_error>

namespace lumo::harness::detail {

namespace {

// Each path inside the other means they name one folder, even where their spelling differs in a
// way path_inside accepts.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return store::path_inside(a, b) && store::path_inside(b, a);
}

}  // namespace

bool is_folder(const std::filesystem::path& path) {
  // The error code overload doesn't throw: a missing or unreadable path is simply no folder.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool same_watch_list(const std::vector<store::WatchEntry>& a, const std::vector<store::WatchEntry>& b) {
  // Compared pair by pair, so the same folders in another order count as a different list.
  return std::ranges::equal(a, b, [](const store::WatchEntry& x, const store::WatchEntry& y) {
    return x.recursive == y.recursive && same_folder(x.path, y.path);
  });
}

void replace_watch_list(store::Guarded<std::vector<store::WatchEntry>>& list, store::WatcherSlot& slot,
                        std::vector<store::WatchEntry> plan) {
  list.with([&](std::vector<store::WatchEntry>& current) {
    if (same_watch_list(plan, current)) return;
    slot.with([&](platform::FolderWatcher* watcher) {
      // `current` stays as it was without a watcher, so a later call with this plan still sees a
      // difference and tries again.
      if (!watcher) return;
      // A folder gone already needs no unwatching.
      for (const store::WatchEntry& entry : current) (void)watcher->unwatch(entry.path);
      // Comes after all the unwatching, so a folder in both lists whose `recursive` changed is
      // registered anew with its new setting.
      for (const store::WatchEntry& entry : plan)
        // A folder that can't be watched is read again at the next rescan.
        (void)watcher->watch(entry.path, entry.recursive ? platform::Recursive::Yes : platform::Recursive::No);
      current = std::move(plan);
    });
  });
}

bool parent_watched_alone(const store::Guarded<std::vector<store::WatchEntry>>& list,
                          const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return list.with([&](const std::vector<store::WatchEntry>& entries) {
    // A recursive entry for the parent doesn't count, nor does one for a folder further up.
    return std::ranges::any_of(
        entries, [&](const store::WatchEntry& entry) { return !entry.recursive && same_folder(entry.path, parent); });
  });
}

}  // namespace lumo::harness::detail
