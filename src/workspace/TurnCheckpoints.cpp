/*
 * Records a numbered snapshot of the work tree for a chat and looks such snapshots up again.
 * save_turn_checkpoint takes the snapshot, points a ref at its commit and appends a JSON line to
 * the chat's checkpoint file. Those lines are the only source of the next number, so reading them,
 * creating the ref and appending all happen under one lock per chat. read_checkpoints returns the
 * lines as parsed, and the code that uses them checks each one's shape.
 */
#include "workspace/TurnCheckpoints.h"

#include "base/Ids.h"
#include "base/JsonLines.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileAppend.h"
#include "store/ChatFolders.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotServices.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::workspace {

namespace {

// Limit for the first line of the request that is stored with a checkpoint.
constexpr std::size_t kPromptLimit = 120;
constexpr std::size_t kNoteErrorLimit = 300;

// One more than the largest unsigned `n`, 1 when there is none; gaps are never filled.
std::uint64_t next_number(const std::vector<nlohmann::ordered_json>& checkpoints) {
  std::uint64_t highest = 0;
  for (const auto& line : checkpoints) {
    if (!line.is_object()) continue;
    auto n = line.find("n");
    // Lines whose n is missing, negative, fractional or a text don't count. Lines numbered 1, 2
    // and 5 give 6, and an empty list gives 1.
    if (n != line.end() && n->is_number_unsigned()) highest = std::max(highest, n->get<std::uint64_t>());
  }
  return highest + 1;
}

}  // namespace

// The NUL separators keep pairs apart that would otherwise join to the same text, such as "ab"
// with "c" and "a" with "bc". m_mutex covers only the map lookup; the caller locks the returned
// mutex itself, so a long save in one chat doesn't hold up another.
std::shared_ptr<std::mutex> CheckpointLocks::lock_for(std::string_view project_folder, std::string_view sid) {
  std::string key = "checkpoint";
  key.push_back('\0');
  key.append(project_folder);
  key.push_back('\0');
  key.append(sid);
  std::lock_guard guard(m_mutex);
  auto& entry = m_locks[key];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

// For the id "abc" and number 3 this is the prefix followed by "abc/3".
std::string checkpoint_ref(std::string_view sid, std::uint64_t n) {
  return std::string(kCheckpointRefPrefix) + std::string(sid) + "/" + std::to_string(n);
}

// Gives the new checkpoint's number, or an empty optional when the folder isn't in a git work
// tree, which is not an error. The steps run from snapshot to ref to line, so a line is written
// only once its commit exists and has a ref.
Result<std::optional<std::uint64_t>> save_turn_checkpoint(
    const SnapshotContext& context, CheckpointLocks& locks, std::string_view project_folder,
    std::string_view sid, const std::filesystem::path& workspace_folder, std::string_view request) {
  // The id names a ref and a folder.
  if (!base::is_valid_chat_id(sid)) return Error("invalid chat id", base::ErrorKind::InvalidData);
  // A repository known from an earlier snapshot is a work tree; git is asked only about others.
  // The ref goes into the repository from any folder of it.
  std::optional<std::filesystem::path> top;
  if (repository_known(context, workspace_folder)) {
    top = workspace_folder;
  } else {
    top = repo_toplevel(context.git, workspace_folder);
    if (!top) return std::optional<std::uint64_t>();
  }

  // Held from reading the highest number until the line is appended; otherwise two saves in one
  // chat could pick the same number. The shared pointer is declared before the guard so that the
  // mutex outlives the unlock.
  const std::shared_ptr<std::mutex> chat_lock = locks.lock_for(project_folder, sid);
  std::lock_guard hold(*chat_lock);

  const std::uint64_t n = next_number(read_checkpoints(context.data, project_folder, sid));
  const std::string message = "lumo checkpoint " + std::string(sid) + " #" + std::to_string(n);
  const std::string commit = TRY(take_worktree_snapshot(context, workspace_folder, message));
  // The ref keeps the commit reachable, so git's garbage collection doesn't remove it. If a later
  // step fails, no line records the number; the next save gets it again and moves this ref.
  TRY(context.git.run_git(*top, GitArgs{"update-ref"}.revision(checkpoint_ref(sid, n)).revision(commit)));

  nlohmann::ordered_json line = {{"n", n},
                                 {"commit", commit},
                                 {"ts", context.data.clock().now_unix_ms()},
                                 {"prompt", base::truncate_ellipsis(base::first_line(request), kPromptLimit)}};
  auto chat = store::session_dir(context.data, project_folder, sid);
  if (!chat) return Error("this chat has no folder");
  // Compact JSON escapes line breaks inside texts, so each checkpoint takes exactly one line.
  TRY(platform::append_lines_to_file(*chat / kCheckpointsFileName, base::compact_json(line) + "\n"));
  return std::optional<std::uint64_t>(n);
}

// Asks with the same identity environment that take_worktree_snapshot passes when it takes a
// snapshot.
bool repository_known(const SnapshotContext& context, const std::filesystem::path& folder) {
  return context.snapshots.repository_known(folder, context.git.identity_env());
}

std::vector<nlohmann::ordered_json> read_checkpoints(const platform::DataFolder& data,
                                                     std::string_view project_folder, std::string_view sid) {
  // A chat without a project, without a folder or without a readable file simply has no
  // checkpoints.
  auto project = store::chat_project(data, project_folder, sid);
  if (!project) return {};
  return read_checkpoints(*project, sid);
}

std::vector<nlohmann::ordered_json> read_checkpoints(const platform::ProjectDir& project,
                                                     std::string_view sid) {
  auto chat = store::chat_folder_path(project, sid);
  if (!chat) return {};
  auto text = platform::read_file_retry(*chat / kCheckpointsFileName, project.data().clock());
  if (!text) return {};
  return base::parse_json_lines(*text);
}

// The first line with a matching n decides. If it has no commit text the answer is none, even when
// a later line repeats the number with one.
std::optional<std::string> checkpoint_commit(const std::vector<nlohmann::ordered_json>& checkpoints,
                                             std::uint64_t n) {
  for (const auto& line : checkpoints) {
    if (!line.is_object()) continue;
    auto number = line.find("n");
    if (number == line.end() || !number->is_number_unsigned() || number->get<std::uint64_t>() != n) continue;
    if (const std::string* commit = base::string_member(line, "commit")) return *commit;
    return std::nullopt;
  }
  return std::nullopt;
}

Result<std::string> take_worktree_snapshot(const SnapshotContext& context,
                                           const std::filesystem::path& folder, std::string_view message) {
  auto taken = TRY(
      context.snapshots.snapshot_worktree(folder, message, context.git.identity_env(), SnapshotRefresh::No));
  return std::move(taken.commit);
}

// The error is shortened so that a long git message can't swamp the note.
std::string note_snapshot_failed(std::string_view error) {
  return "This turn can't be undone: Lumo couldn't save a snapshot of the files before it started (" +
         base::truncate_ellipsis(error, kNoteErrorLimit) + ").";
}

}  // namespace lumo::workspace
