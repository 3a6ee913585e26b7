// Merged work: when a chat's pull request was merged, the workspace gets a merge mark and its
// chats are told; when the user's setting asks for it, the workspace is then archived, unless
// something would be lost or cut off (a working agent, a Run, a busy terminal, uncommitted
// changes, commits after the merge). The user may also archive one merged workspace, or all of a
// project's, on request.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "platform/ProcessCommand.h"
#include "records/GitHubItems.h"
#include "records/Workspace.h"
#include "workspace/GitRunner.h"

#include <optional>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// Archives a workspace: its files into a snapshot held by a ref, its worktree removed, its record
// marked "archived". The archived record, or the archive's error text.
class WorkspaceArchiver {
 public:
  virtual ~WorkspaceArchiver() = default;
  virtual Result<records::Workspace> archive_workspace(std::string_view project_folder, std::string_view id) = 0;
};

// What the program runs for a chat, as the merged-work archive asks about it.
class ChatActivity {
 public:
  virtual ~ChatActivity() = default;
  // An agent turn of the chat is running.
  virtual bool turn_running(std::string_view sid) = 0;
  // The chat's Run has not exited.
  virtual bool run_going(std::string_view sid) = 0;
  // One of the chat's in-app terminals is running a command.
  virtual bool terminal_busy(std::string_view sid) = 0;
  // What keeps the chat busy, as texts: the ids of its in-app terminals, then its Run while that
  // has not exited.
  virtual std::vector<std::string> busy_items(std::string_view sid) = 0;
  // Ends what still runs for the workspace (its kept processes, its chats' terminals, Runs and
  // agent processes); the outcome is not looked at.
  virtual void end_chat_processes(std::string_view project_folder, std::string_view workspace_id) = 0;
};

// GitHub's side of a workspace's branch.
class GithubSide {
 public:
  virtual ~GithubSide() = default;
  // The pull request of the workspace's branch; none when the branch has none.
  virtual Result<std::optional<records::PrStatus>> pr_view(const records::Workspace& workspace) = 0;
  // The variables that carry the user's identity on the commits Lumo makes (the archive's
  // snapshots among them); empty when nothing applies.
  virtual platform::EnvPairs github_identity() = 0;
};

// What the merged-work archive works with; all must outlive each call.
struct MergedWorkContext {
  const platform::DataFolder& data;
  const GitRunner& git;
  WorkspaceArchiver& archiver;
  ChatActivity& activity;
  platform::Analytics* analytics = nullptr;  // none: nothing is recorded
};

// Records a newly merged pull request: the merge mark (number, head, open) saved on the
// workspace and the notice "This chat's work was merged into <base> (#<n>)." appended to each of
// its chats that is neither hidden nor archived, newest first. False when the state isn't
// exactly "MERGED", the workspace is missing, or this pull request's merge was noticed before.
bool post_merged_notice(const GitRunner& git, const platform::DataFolder& data, std::string_view folder,
                        std::string_view workspace_id, const records::PrStatus& pr);

// Archives the workspace when the settings' choice for the project is on; an error goes to the
// log as "[lumo] auto-archive after a merge: <error>".
void auto_archive_after_merge(const MergedWorkContext& context, std::string_view folder,
                              std::string_view workspace_id);

// Archives one merged workspace unless a reason keeps it; every chat of the workspace (hidden and
// archived ones too) is told either way. Errors: "no such workspace", "the project folder itself
// can't be archived", and the archive's own (nothing is posted then).
Result<records::ArchiveMergedOne> archive_merged_workspace(const MergedWorkContext& context,
                                                           std::string_view folder, std::string_view workspace_id,
                                                           bool automatic);

// Archives every workspace of the project whose merge is still open, in list order.
records::ArchiveMergedList archive_all_merged(const MergedWorkContext& context, std::string_view folder);

// What every reader of a workspace's pull request does with it: reads it, records a new merge
// and, when that merge is new, archives after it as the settings say. The pull request as read.
Result<std::optional<records::PrStatus>> act_on_pull_request(const MergedWorkContext& context, GithubSide& github,
                                                             std::string_view folder, std::string_view workspace_id);

}  // namespace lumo::workspace
