#include "store/StoreEvents.h"

#include "base/SharedText.h"
#include "base/Text.h"
#include "store/EventSink.h"
#include "store/FolderMatch.h"
#include "store/ProjectFolders.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>

namespace lumo::store {

std::size_t StoreChangeHash::operator()(const StoreChange& change) const {
  // The names carry their hash. The kinds differ in their length or their first letter.
  const std::size_t kind = change.kind.empty() ? 0 : change.kind.size() << 8 | static_cast<unsigned char>(change.kind[0]);
  std::size_t hash = change.project.hash();
  hash = hash * 31 + (change.sid ? change.sid->hash() + 1 : 0);
  return hash * 31 + kind;
}

namespace {

// The parts of a store change, as views into its path.
struct ChangeParts {
  std::string_view project;
  std::optional<std::string_view> sid;
  std::string_view kind;
};

// The components of a path below the watched root that are text, at most five: more can't name a
// store file.
struct Components {
  std::string_view parts[5];
  std::size_t count = 0;

  void add(std::string_view part) {
    if (count < 5 && base::is_valid_utf8(part)) parts[count++] = part;
  }
  // Adds the components of `text`, separated by one "/" or more.
  void add_all(std::string_view text) {
    while (!text.empty() && count < 5) {
      std::size_t start = text.find_first_not_of('/');
      if (start == std::string_view::npos) break;
      text.remove_prefix(start);
      std::string_view part = text.substr(0, text.find('/'));
      text.remove_prefix(part.size());
      add(part);
    }
  }
};

// What is left of `path` below `prefix` (the root without trailing "/"); nullopt when the path
// does not lie at or below it.
std::optional<std::string_view> below_root(std::string_view prefix, std::string_view path) {
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  if (!path.empty() && path.front() != '/' && prefix != "/") return std::nullopt;
  return path;
}

std::string_view root_prefix(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return root;
}

std::optional<ChangeParts> change_of_components(const Components& found) {
  const std::string_view* parts = found.parts;
  if (found.count == 3) {
    if (parts[1] == "workspaces" && parts[2].ends_with(".json"))
      return ChangeParts{parts[0], std::nullopt, "workspaces"};
    if (parts[1] == "sessions") return ChangeParts{parts[0], parts[2], "session"};
    return std::nullopt;
  }
  if (found.count == 4 && parts[1] == "sessions") {
    static constexpr std::pair<std::string_view, std::string_view> kFiles[] = {
        {"tasks.json", "tasks"},
        {"session.json", "session"},
        {"transcript.jsonl", "transcript"},
        {"checkpoints.jsonl", "checkpoints"},
    };
    for (const auto& [file, kind] : kFiles)
      if (parts[3] == file) return ChangeParts{parts[0], parts[2], kind};
  }
  return std::nullopt;
}

// Compared as text, component by component.
std::optional<ChangeParts> store_change_parts(std::string_view root, std::string_view path) {
  auto rest = below_root(root_prefix(root), path);
  if (!rest) return std::nullopt;
  Components found;
  found.add_all(*rest);
  return change_of_components(found);
}

// Classifies the paths of one notice. The paths of a burst mostly come a few to a folder, so the
// work on a folder is done once for the paths in it that follow each other: its components, and
// the shared texts of its project and chat, which the changes of the folder copy.
class NoticeClassifier {
 public:
  explicit NoticeClassifier(std::string_view root) : m_prefix(root_prefix(root)) {}

  std::optional<StoreChange> change_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!m_has_folder || folder != m_folder) enter(folder);
    // A path whose folder is not at or below the root is the root itself or lies elsewhere:
    // either way it has too few components below the root to name a store file.
    if (!m_below_root) return std::nullopt;
    Components found = m_folder_parts;
    if (!name.empty()) found.add(name);
    auto parts = change_of_components(found);
    if (!parts) return std::nullopt;
    // The project is a component of the folder, so the same for all the folder's paths; so is a
    // chat named by the folder, while one named by the path's own name is not.
    if (m_project_serial != m_serial) {
      keep_like(m_project, parts->project);
      m_project_serial = m_serial;
    }
    StoreChange change{m_project, std::nullopt, parts->kind};
    if (parts->sid) {
      if (found.count != 4 || m_sid_serial != m_serial) {
        keep_like(m_sid, *parts->sid);
        m_sid_serial = found.count == 4 ? m_serial : 0;
      }
      change.sid = m_sid;
    }
    return change;
  }

 private:
  void enter(std::string_view folder) {
    m_folder = folder;
    m_has_folder = true;
    ++m_serial;
    m_folder_parts = {};
    auto rest = below_root(m_prefix, folder);
    m_below_root = rest.has_value();
    if (rest) m_folder_parts.add_all(*rest);
  }

  // Makes `last` hold `text`, keeping its buffer when it holds the same text already (the
  // changes of a burst mostly share their project and, file by file, their chat).
  static void keep_like(base::SharedText& last, std::string_view text) {
    if (last.view() != text) last = base::SharedText(text);
  }

  std::string_view m_prefix;
  std::string_view m_folder;
  bool m_has_folder = false;
  bool m_below_root = false;
  Components m_folder_parts;
  // Entering a folder moves the serial on: a name kept under the current serial came from the
  // current folder. 0 is never current.
  std::uint64_t m_serial = 0;
  base::SharedText m_project;
  std::uint64_t m_project_serial = 0;
  base::SharedText m_sid;
  std::uint64_t m_sid_serial = 0;
};

}  // namespace

std::optional<StoreChange> store_change_of_path(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto parts = store_change_parts(root.native(), path.native());
  if (!parts) return std::nullopt;
  StoreChange change{parts->project, std::nullopt, parts->kind};
  if (parts->sid) change.sid = base::SharedText(*parts->sid);
  return change;
}

void classify_store_event(const platform::FolderNotice& notice, const std::filesystem::path& root,
                          const StoreChangeSender& queue) {
  if (notice.error) return;
  if (notice.rescan) {
    queue.send(StoreChange::rescan_marker());
    return;
  }
  if (notice.kind == platform::ChangeKind::Access) return;
  // The changes of one notice go on the queue together, in path order.
  std::deque<StoreChange> changes;
  NoticeClassifier classifier(root.native());
  for (const std::string_view path : notice.paths)
    if (auto change = classifier.change_of(path)) changes.push_back(std::move(*change));
  if (!changes.empty()) queue.send_all(std::move(changes));
}

void handle_store_batch(const std::vector<StoreChange>& batch, const platform::DataFolder& data, EventSink& events,
                        StoreWatchHooks& hooks) {
  if (std::find(batch.begin(), batch.end(), StoreChange::rescan_marker()) != batch.end()) {
    hooks.chat_records_lost();
    hooks.spawn_rescan("store events were dropped");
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
                                   {"sid", change.sid ? nlohmann::ordered_json(change.sid->str()) : nullptr},
                                   {"what", change.kind}};
    events.broadcast("lumo://store-changed", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (change.kind == "session" && change.sid) hooks.chat_record_changed(folder->second, change.sid->view());
  }
  if (workspaces) hooks.watch_git_common_dirs();
}

void watch_store(base::Channel<StoreChange>& queue, base::Clock& clock, DebounceTimes times,
                 const platform::DataFolder& data, EventSink& events, StoreWatchHooks& hooks) {
  watch_event_loop<StoreChange, StoreChangeHash>(
      queue, clock, times, [&](const std::vector<StoreChange>& batch) { handle_store_batch(batch, data, events, hooks); });
}

}  // namespace lumo::store
