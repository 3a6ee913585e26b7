// Store change events: the store watcher's handler turns changed paths below the projects folder
// into StoreChange keys, and its consumer announces each settled change to the windows as
// "lumo://store-changed".
#pragma once

#include "base/Forward.h"
#include "base/SharedText.h"
#include "platform/Forward.h"
#include "platform/FolderWatcher.h"
#include "store/WatchEventLoop.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {

class EventSink;

// One change of the store. Equal changes merge while debounced, so repeated writes to one file
// of one chat are one change, while different files of a chat stay apart. The project and chat
// names are shared texts: the changes of a burst share one copy of each name instead of
// allocating it for every changed file.
struct StoreChange {
  base::SharedText project;             // the project data folder's name, as in the path
  std::optional<base::SharedText> sid;  // the chat; none for workspace records and the rescan marker
  // "workspaces", "session", "tasks", "transcript", "checkpoints" or "rescan": always one of these
  // literals, so a change holds a view of static text and moves without copying characters.
  std::string_view kind;

  bool operator==(const StoreChange&) const = default;
  // Notices were lost: the store must be looked at whole.
  static StoreChange rescan_marker() { return {"", std::nullopt, "rescan"}; }
};

struct StoreChangeHash {
  std::size_t operator()(const StoreChange& change) const;
};

using StoreChangeSender = WatchSender<StoreChange>;

// The changes one changed path stands for: none, or one. `root` is the watched projects folder.
std::optional<StoreChange> store_change_of_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The store watcher's handler: puts the changes a notice stands for on the queue, in path order.
// Errors and reads are dropped; a notice with the rescan flag gives the rescan marker alone.
void classify_store_event(const platform::FolderNotice& notice, const std::filesystem::path& root,
                          const StoreChangeSender& queue);

// What the store consumer calls besides the windows' events, on its thread.
class StoreWatchHooks {
 public:
  virtual ~StoreWatchHooks() = default;
  // Starts the full refresh after lost notices (spawn_rescan); returns at once.
  virtual void spawn_rescan(std::string_view reason) = 0;
  // Brings the workspace watcher's folders in line after workspace records changed.
  virtual void watch_git_common_dirs() = 0;
  // A chat's record changed, went or came, in a known project: the project's folder and the chat.
  virtual void chat_record_changed(const std::string& folder, std::string_view sid) = 0;
  // Notices were lost: any chat's record may have changed. Called before the rescan starts.
  virtual void chat_records_lost() = 0;
};

// Handles one settled batch: a batch holding the rescan marker tells that chat records were lost,
// starts one rescan and announces nothing; otherwise each change of a known project is announced
// (a chat record's change told to `chat_record_changed` too), and a batch that changed workspace
// records re-registers the worktree folders once.
void handle_store_batch(const std::vector<StoreChange>& batch, const platform::DataFolder& data, EventSink& events,
                        StoreWatchHooks& hooks);

// The store consumer: the debounce loop over `queue` until it closes.
void watch_store(base::Channel<StoreChange>& queue, base::Clock& clock, DebounceTimes times,
                 const platform::DataFolder& data, EventSink& events, StoreWatchHooks& hooks);

inline constexpr DebounceTimes kStoreDebounce{base::Millis(60), base::Millis(250)};

}  // namespace lumo::store
