/*
 * Carries a merged pull request through to an archived workspace. Reading a pull request leads to
 * post_merged_notice, which marks the workspace and tells its chats, and only a newly noticed
 * merge goes on to the automatic archive. Automatic and requested archiving share
 * archive_merged_workspace, which first looks for a reason to keep the workspace. The merge mark
 * saved on the record ties these together: its number stops repeated notices, its head helps to
 * judge later commits, and its open flag selects what archive_all_merged handles.
 */
#include "workspace/MergedWork.h"

#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "workspace/ArchiveMergedSettings.h"
#include "workspace/BranchGuard.h"
#include "platform/Analytics.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceRecords.h"

#include <nlohmann/json.hpp>

#include <string>
#include <system_error>
#include <vector>

namespace lumo::workspace {

namespace {

using nlohmann::ordered_json;

// The project's chats of the workspace, newest first.
std::vector<records::Session> chats_of(const platform::DataFolder& data, std::string_view folder,
                                       std::string_view workspace_id, bool with_hidden) {
  // The order is the store's own; filtering keeps it.
  std::vector<records::Session> chats;
  for (auto& chat : store::list_sessions(data, folder)) {
    if (chat.workspace_id != workspace_id) continue;
    if (!with_hidden && (chat.hidden || chat.archived)) continue;
    chats.push_back(std::move(chat));
  }
  return chats;
}

// The first reason that keeps the workspace: one of its chats is busy, or its worktree holds
// work the base lacks. Git failures give no reason of their own, except the ancestor test, whose
// failure counts as commits after the merge.
std::optional<std::string> keep_reason(const MergedWorkContext& context, const records::Workspace& workspace,
                                       const std::vector<records::Session>& chats) {
  // Chats are asked before git runs, so a busy one decides at once. Within a chat the order of the
  // questions fixes which reason is shown when several apply.
  for (const auto& chat : chats) {
    if (context.activity.turn_running(chat.id)) return "an agent is working in it";
    if (context.activity.run_going(chat.id)) return "its Run is still going";
    if (context.activity.terminal_busy(chat.id)) return "a terminal in it is busy";
  }
  const std::filesystem::path worktree = workspace.directory;
  std::error_code ec;
  // Without a worktree folder there is nothing for git to inspect, and no reason is given.
  if (!std::filesystem::is_directory(worktree, ec)) return std::nullopt;
  const GitRunner& git = context.git;
  auto status = git.run_git(worktree, {"status", "--porcelain"});
  // Porcelain output is empty only when there is nothing to report, and untracked files normally
  // count as changes too.
  if (status && !status->empty()) return "it has uncommitted changes";
  // If this fails, the commit stays empty and can't equal the recorded head, which must be
  // non-empty to be compared; the ancestor test then decides.
  auto head = git.run_git(worktree, {"rev-parse", "HEAD"});
  const std::string head_commit = head ? *head : std::string();
  // Still at the merged pull request's head (also after a squash merge): nothing was added.
  if (workspace.merged && !workspace.merged->head.empty() && workspace.merged->head == head_commit)
    return std::nullopt;
  // Must follow the head comparison: after a squash merge the branch's commits aren't ancestors of
  // the base, so an untouched workspace would otherwise be kept.
  if (!is_ancestor(git, worktree, "HEAD", base_target(git, worktree, workspace.base_branch)))
    return "it has commits after the merge";
  return std::nullopt;
}

}  // namespace

bool post_merged_notice(const GitRunner& git, const platform::DataFolder& data, std::string_view folder,
                        std::string_view workspace_id, const records::PrStatus& pr) {
  if (pr.state != "MERGED") return false;
  // Loaded afresh, so the test below sees a mark saved by an earlier call.
  auto workspace = load_workspace(git, data, folder, workspace_id);
  if (!workspace) return false;
  // Reading pull request 12 again stops here, whereas a later merge of 15 in the same workspace
  // replaces the mark and counts as new.
  if (workspace->merged && workspace->merged->pr == pr.number) return false;
  // The open flag keeps the workspace eligible for archive_all_merged until an archive closes it.
  workspace->merged = records::Merged{.pr = pr.number, .head = pr.head_sha, .open = true};
  store::save_workspace(data, *workspace);

  // The pull request's own base is preferred, since it may differ from the recorded base branch,
  // which only fills in when the former is empty.
  const std::string& base = pr.base.empty() ? workspace->base_branch : pr.base;
  const std::string text =
      "This chat's work was merged into " + base + " (#" + std::to_string(pr.number) + ").";
  for (const auto& chat : chats_of(data, folder, workspace->id, /*with_hidden=*/false))
    store::append_transcript_entry(
        data, folder, std::string_view(chat.id),
        ordered_json{{"kind", "merged"}, {"number", pr.number}, {"base", base}, {"text", text}});
  return true;
}

void auto_archive_after_merge(const MergedWorkContext& context, std::string_view folder,
                              std::string_view workspace_id) {
  // Anything but a definite true leaves the workspace alone.
  if (archive_merged_choice(platform::read_settings(context.data), folder) != true) return;
  // A workspace that is kept is a successful result with archived false, so it isn't logged here;
  // its chats have been told the reason already.
  auto result = archive_merged_workspace(context, folder, workspace_id, /*automatic=*/true);
  if (!result) context.data.log().line("[lumo] auto-archive after a merge: " + result.error().message());
}

// Three outcomes must be told apart: an error, a success with archived false and the reason in
// why, and a success with archived true. Callers have to check the flag as well as the result.
Result<records::ArchiveMergedOne> archive_merged_workspace(const MergedWorkContext& context,
                                                           std::string_view folder, std::string_view workspace_id,
                                                           bool automatic) {
  auto workspace = load_workspace(context.git, context.data, folder, workspace_id);
  if (!workspace) return Error("no such workspace");
  if (workspace->implicit) return Error("the project folder itself can't be archived");
  // Asking again is harmless: it reports success without ending processes or posting to the chats
  // a second time.
  if (workspace->state == "archived") return records::ArchiveMergedOne{.archived = true, .name = workspace->name};

  // Fetched once and used both for the busy tests and for the messages. Hidden and archived chats
  // are included because their processes could be cut off as well.
  const auto chats = chats_of(context.data, folder, workspace->id, /*with_hidden=*/true);
  if (auto why = keep_reason(context, *workspace, chats)) {
    for (const auto& chat : chats)
      store::append_transcript_entry(context.data, folder, std::string_view(chat.id),
                                     ordered_json{{"kind", "autoarchived"},
                                                  {"kept", true},
                                                  {"ws", workspace->id},
                                                  {"text", "Kept this workspace \u2014 " + *why + "."}});
    return records::ArchiveMergedOne{.archived = false, .why = *why, .name = workspace->name};
  }

  // Comes after the keep test, so nothing is ended in a workspace that stays for one of those
  // reasons, and before the archiver, which removes the worktree those processes may be using.
  context.activity.end_chat_processes(folder, workspace->id);
  // An error returns from here, so the mark isn't closed and no chat is told of an archive that
  // didn't happen.
  TRY(context.archiver.archive_workspace(folder, workspace->id));
  // Read again because the archiver marks the stored record as archived; saving the copy loaded at
  // the start would put the old state back.
  if (auto archived = load_workspace(context.git, context.data, folder, workspace->id);
      archived && archived->merged) {
    archived->merged->open = false;
    store::save_workspace(context.data, *archived);
  }
  const std::string text = automatic ? "Archived this workspace automatically \u2014 its files are kept as a snapshot."
                                     : "Archived this workspace \u2014 its files are kept as a snapshot.";
  for (const auto& chat : chats) {
    store::append_transcript_entry(context.data, folder, std::string_view(chat.id),
                                   ordered_json{{"kind", "autoarchived"}, {"ws", workspace->id}, {"text", text}});
    if (context.analytics) context.analytics->track_action("workspace", "auto_archived", ordered_json::object());
  }
  return records::ArchiveMergedOne{.archived = true, .name = workspace->name};
}

records::ArchiveMergedList archive_all_merged(const MergedWorkContext& context, std::string_view folder) {
  records::ArchiveMergedList summary;
  for (const auto& workspace : list_workspaces(context.git, context.data, folder)) {
    // Open marks only: a workspace that was never merged, or whose mark an earlier archive closed,
    // is passed over.
    if (workspace.implicit || workspace.state == "archived" || !workspace.merged || !workspace.merged->open)
      continue;
    // Errors go into the kept list with their message, so one failing workspace doesn't stop the
    // rest.
    auto result = archive_merged_workspace(context, folder, workspace.id, /*automatic=*/false);
    if (!result)
      summary.kept.push_back({workspace.name, result.error().message()});
    else if (result->archived)
      summary.archived.push_back(result->name);
    else
      summary.kept.push_back({result->name, result->why.value_or("")});
  }
  return summary;
}

// Failing to find the workspace or to read the pull request is returned as an error. A failed
// automatic archive is only logged, so the caller still gets the pull request.
Result<std::optional<records::PrStatus>> act_on_pull_request(const MergedWorkContext& context, GithubSide& github,
                                                             std::string_view folder, std::string_view workspace_id) {
  auto workspace = TRY(find_workspace(context.git, context.data, folder, workspace_id));
  auto pr = TRY(github.pr_view(workspace));
  // The second step depends on the first returning true, so repeated reads of the same merged pull
  // request don't try to archive again, even if the workspace was kept the first time.
  if (pr && post_merged_notice(context.git, context.data, folder, workspace.id, *pr))
    auto_archive_after_merge(context, folder, workspace.id);
  return pr;
}

}  // namespace lumo::workspace
