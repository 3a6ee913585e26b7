#include "store/StoreEvents.h"

#include "base/Text.h"
#include "store/EventSink.h"
#include "store/FolderMatch.h"
#include "store/ProjectFolders.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace lumo::store {

std::size_t StoreChangeHash::operator()(const StoreChange& change) const {
  std::size_t hash = std::hash<std::string>{}(change.project);
  hash = hash * 31 + (change.sid ? std::hash<std::string>{}(*change.sid) + 1 : 0);
  return hash * 31 + std::hash<std::string>{}(change.kind);
}

std::optional<StoreChange> store_change_of_path(const std::filesystem::path& root, const std::filesystem::path& path) {
  // The components below the root; a path outside it concerns the store not at all.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  std::vector<std::string> parts;
  for (; p != path.end(); ++p) {
    std::string text = p->string();
    if (!text.empty() && base::is_valid_utf8(text)) parts.push_back(std::move(text));
  }
  if (parts.size() == 3) {
    if (parts[1] == "workspaces" && parts[2].ends_with(".json")) return StoreChange{parts[0], std::nullopt, "workspaces"};
    if (parts[1] == "sessions") return StoreChange{parts[0], parts[2], "session"};
    return std::nullopt;
  }
  if (parts.size() == 4 && parts[1] == "sessions") {
    static constexpr std::pair<std::string_view, std::string_view> kFiles[] = {
        {"tasks.json", "tasks"},
        {"session.json", "session"},
        {"transcript.jsonl", "transcript"},
        {"checkpoints.jsonl", "checkpoints"},
    };
    for (const auto& [file, kind] : kFiles)
      if (parts[3] == file) return StoreChange{parts[0], parts[2], std::string(kind)};
  }
  return std::nullopt;
}

void classify_store_event(const platform::FolderNotice& notice, const std::filesystem::path& root,
                          const StoreChangeSender& queue) {
  if (notice.error) return;
  if (notice.rescan) {
    queue.send(StoreChange::rescan_marker());
    return;
  }
  if (notice.kind == platform::ChangeKind::Access) return;
  for (const std::filesystem::path& path : notice.paths)
    if (auto change = store_change_of_path(root, path)) queue.send(std::move(*change));
}

void handle_store_batch(const std::vector<StoreChange>& batch, const platform::DataFolder& data, EventSink& events,
                        const StoreWatchHooks& hooks) {
  if (std::find(batch.begin(), batch.end(), StoreChange::rescan_marker()) != batch.end()) {
    if (hooks.spawn_rescan) hooks.spawn_rescan("store events were dropped");
    return;
  }
  // Built afresh for every batch, so a project added to the settings is found from then on.
  std::map<std::string, std::string> folders = data_key_map(known_project_folders(data));
  bool workspaces = false;
  for (const StoreChange& change : batch) {
    auto folder = folders.find(base::ascii_lower(change.project));
    if (folder == folders.end()) continue;
    if (change.kind == "workspaces") workspaces = true;
    nlohmann::ordered_json payload{{"folder", folder->second},
                                   {"sid", change.sid ? nlohmann::ordered_json(*change.sid) : nullptr},
                                   {"what", change.kind}};
    events.broadcast("lumo://store-changed", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  if (workspaces && hooks.watch_git_common_dirs) hooks.watch_git_common_dirs();
}

void watch_store(base::Channel<StoreChange>& queue, base::Clock& clock, DebounceTimes times,
                 const platform::DataFolder& data, EventSink& events, const StoreWatchHooks& hooks) {
  watch_event_loop<StoreChange, StoreChangeHash>(
      queue, clock, times, [&](std::vector<StoreChange> batch) { handle_store_batch(batch, data, events, hooks); });
}

}  // namespace lumo::store
