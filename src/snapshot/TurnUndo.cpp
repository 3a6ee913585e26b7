/*
 * Takes a chat's work folder back to a turn's checkpoint, or forward again to the commit an undo
 * recorded. Both directions pass the same gates in order: a valid chat id, no running turn, the
 * repository claim, an idle folder, and only then what the checkpoints and the transcript allow.
 * The claim is a local of each function, so it covers the reading of those records as well as the
 * restore. Neither function touches files or the transcript itself; each builds a ref name, a
 * message and a JSON plan and hands them to `restore_to_checkpoint`.
 */
#include "snapshot/TurnUndo.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/FileTree.h"
#include "records/SnapshotLists.h"
#include "snapshot/ChatCut.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/Transcript.h"
#include "workspace/CheckpointRestore.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotServices.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/UndoneTurns.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <string>

namespace lumo::snapshot {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kAgentWorking = "The agent is working — wait until it's done.";
constexpr std::string_view kOtherChatWorked =
    "Another chat changed files in this folder since then — undo its turns there first, or its work would go "
    "too.";

// A commit id as a transcript entry may hold one: 7 to 40 hexadecimal digits.
bool is_commit_text(std::string_view text) {
  // Only the shape is checked, not whether such a commit exists. Empty text fails on its length,
  // so a turn recorded without a redo commit is refused here.
  return text.size() >= 7 && text.size() <= 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return base::hex_digit_value(c) >= 0; });
}

// The checkpoint an undo may take: the greatest one below every turn still undone.
std::optional<std::uint64_t> latest_undoable(const std::vector<Json>& checkpoints,
                                             const std::vector<workspace::UndoneTurn>& undone) {
  // With checkpoints 1 to 4 and turns 3 and 4 undone, 3 and 4 aren't below every undone turn and 2
  // is the greatest left. With nothing undone the condition holds for each checkpoint, and the
  // answer is 4. None when no checkpoint qualifies.
  std::optional<std::uint64_t> latest;
  for (const auto& checkpoint : checkpoints) {
    auto n = base::unsigned_member(checkpoint, "n");
    // A checkpoint without an unsigned "n" can't be matched to a turn and is passed over.
    if (!n) continue;
    const bool below_undone = std::all_of(undone.begin(), undone.end(),
                                          [&](const workspace::UndoneTurn& turn) { return *n < turn.n; });
    if (below_undone && (!latest || *n > *latest)) latest = *n;
  }
  return latest;
}

// Whether another chat that works in the same folder has a turn since `time`, not undone, that
// changed files: putting the folder back as it was then would take that chat's work away too,
// while its chat went on showing the turn done.
bool other_chat_changed_files_since(const platform::DataFolder& data, std::string_view project_folder,
                                    std::string_view sid, const fs::path& work_folder, std::uint64_t time) {
  // Without a project or a chats folder there is no other chat to protect, so the answer is false
  // and the caller goes on.
  const std::optional<platform::ProjectDir> project = data.resolve_project_to_read(project_folder);
  if (!project) return false;
  const std::optional<fs::path> chats = store::sessions_dir(*project);
  if (!chats) return false;
  // A chats folder that can't be listed holds no other chat Lumo could show either.
  auto names = platform::list_folder(*chats);
  if (!names) return false;
  for (const std::string& id : *names) {
    // The id check also keeps stray names in the folder from being used as chats.
    if (id == sid || !base::is_valid_chat_id(id)) continue;
    // Most chats have no turn since: their checkpoints say so before their record is read.
    std::set<std::uint64_t> later;
    for (const Json& checkpoint : workspace::read_checkpoints(*project, id)) {
      const auto n = base::unsigned_member(checkpoint, "n");
      const auto ts = base::unsigned_member(checkpoint, "ts");
      // The bound is inclusive: for `time` 1000, a checkpoint stamped 1000 counts as later. A
      // checkpoint that lacks either number is ignored.
      if (n && ts && *ts >= time) later.insert(*n);
    }
    if (later.empty()) continue;
    const std::optional<records::Session> chat = store::load_session(*project, id);
    std::error_code ec;
    // `equivalent` compares the folders themselves, not their spelling, so two paths to one folder
    // match. On an error it gives false and the chat is skipped.
    if (!chat || !fs::equivalent(store::chat_work_folder(*project, *chat), work_folder, ec)) continue;
    const std::vector<Json> entries = store::read_transcript(data, project_folder, id);
    // The lowest undone turn. If turns 5 and 6 are undone this becomes 5, so turn 4 still counts
    // and 5 doesn't; with none undone it stays at the maximum and rules out no turn.
    std::uint64_t undone_from = std::numeric_limits<std::uint64_t>::max();
    for (const workspace::UndoneTurn& turn : workspace::undone_turns(entries))
      undone_from = std::min(undone_from, turn.n);
    for (const Json& entry : entries) {
      const std::string* kind = base::string_member(entry, "kind");
      const auto n = base::unsigned_member(entry, "n");
      const Json* files = base::find_member(entry, "files");
      // A later turn alone is no obstacle: it must have a "files" entry with a non-empty list, and
      // must not be undone.
      if (kind && *kind == "files" && n && later.contains(*n) && *n < undone_from && files &&
          files->is_array() && !files->empty())
        return true;
    }
  }
  return false;
}

}  // namespace

// The caller names the turn, but the records decide: `n` must equal what `latest_undoable` finds,
// so a request made from an outdated view is refused before any file changes.
Result<void> undo_turn(const TurnUndoContext& context, std::string_view project_folder, std::string_view sid,
                       const fs::path& work_folder, std::uint64_t n) {
  // The id names refs and the chat's folder.
  if (!base::is_valid_chat_id(sid)) return Error("invalid chat id");
  // An empty `chat_running` skips this check.
  if (context.chat_running && context.chat_running(sid)) return Error(std::string(kAgentWorking));
  const workspace::RestoreContext& restores = context.restores;
  // The claim finds the repository; while it is held the location is known without asking git.
  auto claim = restores.snapshots.claim_repo_restore(work_folder);
  if (!claim) return Error("Undo needs a git workspace.");
  auto repo = restores.snapshots.locate_git_repo(work_folder);
  if (!repo || repo->top_level.empty()) return Error("Undo needs a git workspace.");
  const std::string top = base::path_text(repo->top_level);
  if (auto idle = workspace::ensure_folder_idle(restores, work_folder, project_folder); !idle)
    return idle.error().with_context("Undo couldn't finish");

  const std::vector<Json> checkpoints = workspace::read_checkpoints(restores.data, project_folder, sid);
  const std::vector<Json> entries = store::read_transcript(restores.data, project_folder, sid);
  const std::vector<workspace::UndoneTurn> undone = workspace::undone_turns(entries);
  // An empty optional differs from every `n`, so a chat with nothing left to undo gets this
  // message too.
  if (latest_undoable(checkpoints, undone) != n) return Error("Only the latest turn can be undone.");

  auto checkpoint = std::find_if(checkpoints.begin(), checkpoints.end(),
                                 [&](const Json& entry) { return base::unsigned_member(entry, "n") == n; });
  if (checkpoint == checkpoints.end()) return Error("no such checkpoint");
  // Points into `checkpoints`, which must stay unchanged until the restore has used the text.
  const std::string* commit = base::string_member(*checkpoint, "commit");
  if (!commit) return Error("bad checkpoint");
  // A checkpoint without a time counts as time 0. Every dated turn of another chat in this folder
  // is then "since", so the undo is refused rather than risk that chat's work.
  if (other_chat_changed_files_since(restores.data, project_folder, sid, work_folder,
                                     base::unsigned_member(*checkpoint, "ts").value_or(0)))
    return Error(std::string(kOtherChatWorked));

  const std::uint64_t since = turn_start_time(entries, base::unsigned_member(*checkpoint, "ts").value_or(0));
  const std::size_t count = records::count_turn_files(entries, n);
  const std::string number = std::to_string(n);
  // The UUID gives each attempt a ref of its own, so undoing turn 4 again after a redo doesn't
  // overwrite the files kept the first time.
  const std::string keep_ref = "refs/lumo-held/" + std::string(sid) + "/undo-" + number + "-" + base::new_uuid_v4();
  // "folder" is the project's folder, while "root" is the top of the repository, which may lie
  // above the work folder.
  Json plan = {{"kind", "undo"},         {"folder", std::string(project_folder)},
               {"sid", std::string(sid)}, {"n", n},
               {"since", since},          {"count", count},
               {"root", top}};
  // The message says "redo" because the commit it labels holds the files this undo replaces, the
  // ones a redo brings back.
  const std::string message = "lumo redo " + std::string(sid) + " #" + number;
  // The restore's own text says what went wrong with the files: it reaches the user as it is.
  TRY(workspace::restore_to_checkpoint(restores, work_folder, *commit, message, keep_ref, plan));
  return {};
}

// Takes no turn number: the last entry of `undone_turns` decides. After turn 4 and then turn 3
// were undone, 3 comes back first and 4 with the next call.
Result<void> redo_turn(const TurnUndoContext& context, std::string_view project_folder, std::string_view sid,
                       const fs::path& work_folder) {
  if (!base::is_valid_chat_id(sid)) return Error("invalid chat id");
  if (context.chat_running && context.chat_running(sid)) return Error(std::string(kAgentWorking));
  const workspace::RestoreContext& restores = context.restores;
  auto claim = restores.snapshots.claim_repo_restore(work_folder);
  // Here the claim's own error is passed on with context, where an undo puts a fixed text in its
  // place.
  if (!claim) return claim.error().with_context("Redo couldn't finish");
  if (auto idle = workspace::ensure_folder_idle(restores, work_folder, project_folder); !idle)
    return idle.error().with_context("Redo couldn't finish");

  const auto undone = workspace::undone_turns(store::read_transcript(restores.data, project_folder, sid));
  if (undone.empty()) return Error("Nothing to redo.");
  const workspace::UndoneTurn& turn = undone.back();
  // The commit text comes from the transcript, so its form is checked before it goes to the
  // restore.
  if (!is_commit_text(turn.redo)) return Error("That turn can't be redone.");
  // Measured from the undone turn's own `ts`, not from the checkpoint's time as an undo does.
  if (other_chat_changed_files_since(restores.data, project_folder, sid, work_folder, turn.ts))
    return Error(std::string(kOtherChatWorked));

  const std::string number = std::to_string(turn.n);
  // Keeps the files the redo replaces. The "redo-" part sets it apart from the refs that undos of
  // the same turn leave.
  const std::string keep_ref = "refs/lumo-held/" + std::string(sid) + "/redo-" + number + "-" + base::new_uuid_v4();
  Json plan = {{"kind", "redo"}, {"folder", std::string(project_folder)}, {"sid", std::string(sid)}, {"n", turn.n}};
  const std::string message = "lumo held " + std::string(sid) + " #" + number;
  TRY(workspace::restore_to_checkpoint(restores, work_folder, turn.redo, message, keep_ref, plan));
  return {};
}

}  // namespace lumo::snapshot
