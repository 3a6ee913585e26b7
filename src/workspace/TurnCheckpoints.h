// Turn checkpoints: before each agent turn the chat's workspace is saved as a snapshot commit,
// and the chat's "checkpoints.jsonl" gains a numbered line that points at it. Checkpoint n holds
// the files as they were just before turn n, so undo, redo, revert, fork and the turn diff all
// work from these lines. Each snapshot is kept alive by "refs/lumo-checkpoints/<sid>/<n>", so
// git's garbage collection never takes one away.
//
// The file is only appended to here; cutting a chat back rewrites it elsewhere, and the next save
// then takes the first number that is free again, moving that number's ref to its own snapshot.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "workspace/SnapshotContext.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::workspace {

inline constexpr std::string_view kCheckpointsFileName = "checkpoints.jsonl";
inline constexpr std::string_view kCheckpointRefPrefix = "refs/lumo-checkpoints/";

// One lock per chat, so that two saves for one chat never pick the same number or mix their
// lines; saves for different chats go on side by side. Entries stay for the life of the table.
class CheckpointLocks {
 public:
  std::shared_ptr<std::mutex> lock_for(std::string_view project_folder, std::string_view sid);

 private:
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> m_locks;
};

// "refs/lumo-checkpoints/<sid>/<n>".
std::string checkpoint_ref(std::string_view sid, std::uint64_t n);

// Saves the checkpoint of the turn that is about to start: the number, or none when the folder is
// in no git work tree (no checkpoint, no error). Errors: "invalid chat id", the snapshot's error,
// git's text when the ref can't be written, "this chat has no folder", the system's text when the
// line can't be written (the ref then stays: the next save takes the number again).
Result<std::optional<std::uint64_t>> save_turn_checkpoint(
    const SnapshotContext& context, CheckpointLocks& locks, std::string_view project_folder,
    std::string_view sid, const std::filesystem::path& workspace_folder, std::string_view request);

// Whether the folder's repository is known from an earlier snapshot whose facts still hold, so that
// a checkpoint of it now is expected to be saved (and may be saved while the agent starts).
bool repository_known(const SnapshotContext& context, const std::filesystem::path& folder);

// The chat's checkpoint lines in file order; lines that are no JSON are left out. Never fails:
// a chat without a file (or an invalid chat id) has none.
std::vector<nlohmann::ordered_json> read_checkpoints(const platform::DataFolder& data,
                                                     std::string_view project_folder, std::string_view sid);
std::vector<nlohmann::ordered_json> read_checkpoints(const platform::ProjectDir& project,
                                                     std::string_view sid);

// The snapshot commit of checkpoint `n`: the first line with that `n` wins; none when there is no
// such line or it carries no commit text.
std::optional<std::string> checkpoint_commit(const std::vector<nlohmann::ordered_json>& checkpoints,
                                             std::uint64_t n);

// A snapshot of the folder now, with the user's identity on the commit; its commit id.
Result<std::string> take_worktree_snapshot(const SnapshotContext& context,
                                           const std::filesystem::path& folder, std::string_view message);

// The chat's note when no checkpoint could be saved before a turn; the error is cut to 300
// characters.
std::string note_snapshot_failed(std::string_view error);

}  // namespace lumo::workspace
