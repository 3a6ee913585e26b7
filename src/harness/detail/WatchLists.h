// The watch lists of the agents' store watcher and the install and sign-in watcher: planned with
// watch_paths, registered with the watcher in the slot, and read by the handlers.
#pragma once

#include "store/Watch.h"
#include "store/WatchPaths.h"

#include <filesystem>
#include <vector>

namespace lumo::harness::detail {

// The folder test of the plans: `path` is an existing folder.
bool is_folder(const std::filesystem::path& path);

// Same length and, entry by entry, the same path (component by component) and the same flag.
bool same_watch_list(const std::vector<store::WatchEntry>& a, const std::vector<store::WatchEntry>& b);

// Under the list's lock: when `plan` differs from the list, and the slot holds a watcher (taking
// the slot's lock inside the list's), unwatches every entry of the list, watches every entry of
// the plan and stores the plan; single failures are ignored. Without a watcher the list stays.
void replace_watch_list(store::Guarded<std::vector<store::WatchEntry>>& list, store::WatcherSlot& slot,
                        std::vector<store::WatchEntry> plan);

// Whether the list holds a non-recursive entry for the folder that holds `path`.
bool parent_watched_alone(const store::Guarded<std::vector<store::WatchEntry>>& list,
                          const std::filesystem::path& path);

}  // namespace lumo::harness::detail
