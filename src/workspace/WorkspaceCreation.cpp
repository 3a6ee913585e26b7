#include "workspace/WorkspaceCreation.h"

#include "base/Ids.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/FileLock.h"
#include "store/WorkspaceStore.h"
#include "workspace/BranchNames.h"
#include "workspace/GitArgs.h"
#include "workspace/IncludeCopy.h"
#include "workspace/SettingsFile.h"
#include "workspace/SetupChoice.h"
#include "workspace/SetupConsent.h"
#include "workspace/SetupTable.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspaceNames.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspaceScripts.h"
#include "workspace/WorktreeAdd.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

namespace lumo::workspace {

namespace {

namespace fs = std::filesystem;

Result<fs::path> project_top(const GitRunner& git, std::string_view project_folder) {
  auto top = repo_toplevel(git, fs::path(project_folder));
  if (!top) return Error("not a git repository");
  return fs::path(*top);
}

// How long the fetch before a workspace is made may wait on origin: the workspace can start from
// what the clone has, so a hanging origin must not hold it up for the whole network limit.
constexpr std::chrono::seconds kBestEffortFetchLimit{15};

// Brings origin's branches up to date when the repository has a remote; a fetch that fails
// (offline, no access) or takes longer than kBestEffortFetchLimit only leaves them as they were.
void fetch_origin(const GitRunner& git, const fs::path& top) {
  auto remotes = git.run_git(top, {"remote"});
  if (!remotes || remotes->empty()) return;
  // Offline: the workspace starts from what the clone has.
  (void)git.with_network_limit(kBestEffortFetchLimit).run_git(top, {"fetch", "origin", "--quiet"});
}

// The start of a workspace on `base` with no start text: origin's branch when there is one. A
// repository on a detached HEAD with neither a "main" nor a "master" branch has no default branch
// to name (an empty base): its workspace starts at the commit checked out.
std::string branch_start(const GitRunner& git, const fs::path& top, const std::string& base) {
  if (base.empty()) return "HEAD";
  return remote_branch_exists(git, top, base) ? "origin/" + base : base;
}

struct StartPoint {
  std::string base_branch;
  std::string start;
};

// The start point a checked, trimmed start text gives.
Result<StartPoint> start_point(const GitRunner& git, const fs::path& top, const std::string& text,
                               const std::string& default_base) {
  if (text.empty()) return StartPoint{default_base, branch_start(git, top, default_base)};
  if (text.starts_with("pr:")) {
    const std::string number = text.substr(3);
    TRY(git.run_git(top, GitArgs{"fetch", "--quiet", "origin"}.revision("pull/" + number + "/head")));
    // FETCH_HEAD is the repository's one note of what the last fetch brought: read it at once, so
    // that a fetch running beside this one can't change where the workspace starts.
    auto fetched =
        git.run_git(top, GitArgs{"rev-parse", "--verify", "--quiet"}.revision("FETCH_HEAD^{commit}"));
    return StartPoint{std::string(kPullRequestBasePrefix) + number,
                      fetched ? *fetched : std::string("FETCH_HEAD")};
  }
  if (remote_branch_exists(git, top, text)) return StartPoint{text, "origin/" + text};
  if (revision_resolves(git, top, text)) return StartPoint{text, text};
  return Error(fmt::format("branch {} not found on origin or locally", base::to_valid_utf8(text)),
               base::ErrorKind::NotFound);
}

// A repository with no commit yet ("git init" and nothing committed) has nothing a worktree could
// start from; git's own words for it ("fatal: not a valid object name: 'main'") would reach the
// user as they are.
Result<void> require_start_commit(const GitRunner& git, const fs::path& top, const std::string& start) {
  if (revision_resolves(git, top, start + "^{commit}") || revision_resolves(git, top, "HEAD^{commit}"))
    return {};
  return Error(
      "The repository has no commit yet: a workspace starts from a commit, so make the first commit, then "
      "try again.");
}

// Adds the worktree on a new branch; a failure leaves no branch that no workspace has.
Result<void> add_worktree(const GitRunner& git, const fs::path& top, const std::string& branch,
                          const std::string& directory, const std::string& start) {
  TRY(require_start_commit(git, top, start));
  return add_worktree_as_git_leaves_it(
      git, top, directory, GitArgs{"worktree", "add", "-b", branch, directory}.revision(start), branch);
}

// The commit the worktree started at; none when git can't name it.
std::optional<std::string> start_commit(const GitRunner& git, const fs::path& top, const std::string& start) {
  auto commit = git.run_git(top, GitArgs{"rev-parse", "--verify", "--quiet"}.revision(start + "^{commit}"));
  if (!commit || commit->empty()) return std::nullopt;
  return *commit;
}

records::Workspace new_record(const platform::DataFolder& data, std::string_view project_folder,
                              const std::string& name, const fs::path& root, const std::string& prefix) {
  records::Workspace workspace;
  workspace.id = base::new_uuid_v4();
  workspace.folder = std::string(project_folder);
  workspace.name = name;
  workspace.directory = (root / name).string();
  workspace.branch = prefix + name;
  workspace.created = data.clock().now_unix_ms();
  workspace.updated = workspace.created;
  workspace.branch_prefix = prefix;
  return workspace;
}

// The project's include files and its set-up script, in the new folder. Both come from the project
// folder `top`, never from the worktree: a branch made from someone else's pull request must not
// choose what runs on this machine.
void set_up_directly(const SetupContext& context, std::string_view project_folder, const fs::path& top,
                     const records::Workspace& workspace, const CreateWorkspace& request) {
  copy_project_includes(top, workspace.directory, context.clock(), context.log());
  const WorkspaceSetupPlan plan = workspace_setup_plan(context, read_project_settings(context, top), top);
  const std::optional<ProjectSetupScript>& script = plan.script;
  if (!script) return;
  const std::optional<std::string_view> sid = request.sid;
  const SetupRunOptions& options = request.setup;
  ProjectScriptAsk ask{std::string(project_folder), std::nullopt, workspace.name, script->label, {}};
  if (sid) ask.sid = std::string(*sid);
  if (const ScriptGate gate = gate_project_script(context, request.app, std::move(ask), *script);
      gate != ScriptGate::Run) {
    context.log().line(fmt::format("[lumo] workspace {}: the project's setup script ({}) didn't run: {}",
                                   workspace.name, script->label,
                                   gate == ScriptGate::Declined ? "it wasn't allowed" : "it can't be read"));
    return;
  }
  ScriptTarget target{workspace.directory, top.string(), workspace.name, workspace.base_branch,
                      std::string(sid.value_or(""))};
  platform::ProgramContext programs =
      options.programs ? options.programs->program_context()
                       : platform::ProgramContext::native(nullptr, context.clock(), context.log());
  run_workspace_script(context, script->script, target, programs, options.script);
}

// Takes back the worktree of a workspace whose record couldn't be saved, with its new branch and
// the record saved before git made it: no chat has worked in it, and a worktree no record names
// would be one a chat believes it works in while its turns run in the project folder.
void take_back_worktree(const SetupContext& context, const fs::path& top,
                        const records::Workspace& workspace) {
  const GitRunner& git = context.git;
  if (auto removed =
          git.run_git(top, GitArgs{"worktree", "remove", "--force", "--force"}.path(workspace.directory));
      !removed)
    context.log().line(
        fmt::format("[lumo] workspace {}: the worktree its record didn't take couldn't be removed ({})",
                    workspace.name, removed.error().message()));
  // Git's notes of a worktree whose folder is gone.
  (void)git.run_git(top, {"worktree", "prune"});
  // best effort: a branch left here only holds the commit the workspace started at
  (void)git.run_git(top, GitArgs{"branch", "-D"}.revision(workspace.branch));
  store::remove_workspace_record(context.data, workspace.folder, workspace.id);
}

}  // namespace

bool remote_branch_exists(const GitRunner& git, const std::filesystem::path& top, std::string_view branch) {
  return revision_resolves(git, top, "refs/remotes/origin/" + std::string(branch));
}

Result<records::Workspace> reserve_workspace(const SetupContext& context, std::string_view project_folder) {
  const GitRunner& git = context.git;
  TRY(git.require_git());
  const fs::path top = TRY(project_top(git, project_folder));
  const std::string prefix = TRY(workspace_branch_prefix(git, context.data, top));
  const platform::FileLock names = TRY(hold_new_workspace_names(context.data));
  const std::string name = pick_workspace_name(git, context.data, project_folder, top, prefix);
  auto root = worktrees_root(context.data, top);
  if (!root) return Error("no workspaces dir");

  records::Workspace workspace = new_record(context.data, project_folder, name, *root, prefix);
  workspace.base_branch = default_branch(git, top);
  workspace.state = "creating";
  TRY(store::save_workspace_checked(context.data, workspace));
  return workspace;
}

Result<records::Workspace> finish_pending_workspace(const SetupContext& context, SetupTable& table,
                                                    std::string_view project_folder,
                                                    std::string_view workspace_id, std::string_view sid) {
  const GitRunner& git = context.git;
  const fs::path top = TRY(project_top(git, project_folder));
  fetch_origin(git, top);
  table.set_label(project_folder, sid, std::string(kLabelMaking));

  // The branch and folder are those reserved; a rename meanwhile changes only the record's name.
  auto reserved = load_workspace(git, context.data, project_folder, workspace_id);
  if (!reserved) return Error("no such workspace", base::ErrorKind::NotFound);
  const std::string start = branch_start(git, top, reserved->base_branch);
  TRY(add_worktree(git, top, reserved->branch, reserved->directory, start));
  const auto commit = start_commit(git, top, start);
  make_context_folder(reserved->directory);

  auto workspace = load_workspace(git, context.data, project_folder, workspace_id);
  if (!workspace) return Error("no such workspace", base::ErrorKind::NotFound);
  workspace->base_commit = commit;
  workspace->state = "active";
  workspace->updated = context.data.clock().now_unix_ms();
  if (auto saved = store::save_workspace_checked(context.data, *workspace); !saved) {
    take_back_worktree(context, top, *workspace);
    return saved.error();
  }
  return std::move(*workspace);
}

void remove_unmade_workspace_record(const SetupContext& context, const records::Workspace& workspace) {
  if (has_git_entry(workspace.directory)) return;
  // The branch git made (the name was free when it was picked).
  const std::optional<fs::path> top = repo_toplevel(context.git, fs::path(workspace.folder));
  if (!top) return;
  auto refs = context.git.run_git(
      *top, GitArgs{"for-each-ref", "--format=%(refname)"}.add("refs/heads/" + workspace.branch));
  if (!refs || !refs->empty()) return;
  store::remove_workspace_record(context.data, workspace.folder, workspace.id);
}

Result<records::Workspace> create_workspace(const SetupContext& context, std::string_view project_folder,
                                            const CreateWorkspace& request) {
  const GitRunner& git = context.git;
  TRY(git.require_git());
  // Refused before git runs: a start text never becomes an option, and a chat id may name a file.
  const std::string text(base::trim(request.start.value_or("")));
  TRY(check_start_text(text));
  if (request.sid && !base::is_valid_chat_id(*request.sid))
    return Error("invalid chat id", base::ErrorKind::InvalidData);
  const fs::path top = TRY(project_top(git, project_folder));
  const std::string default_base = default_branch(git, top);
  fetch_origin(git, top);

  const std::string prefix = TRY(workspace_branch_prefix(git, context.data, top));
  const StartPoint start = TRY(start_point(git, top, text, default_base));
  std::optional<platform::FileLock> names = TRY(hold_new_workspace_names(context.data));
  const std::string name = pick_workspace_name(git, context.data, project_folder, top, prefix);
  auto root = worktrees_root(context.data, top);
  if (!root) return Error("no workspaces dir");

  records::Workspace workspace = new_record(context.data, project_folder, name, *root, prefix);
  workspace.base_branch = start.base_branch;
  // Recorded before git makes anything, so a crash part way leaves a "creating" record that the
  // next start settles (reconcile_reserved_workspaces) rather than a worktree and branch that no
  // record names. The record takes the name, so the next pick may go on.
  workspace.state = "creating";
  TRY(store::save_workspace_checked(context.data, workspace));
  names.reset();
  if (auto added = add_worktree(git, top, workspace.branch, workspace.directory, start.start); !added) {
    remove_unmade_workspace_record(context, workspace);
    return added.error();
  }
  workspace.base_commit = start_commit(git, top, start.start);
  make_context_folder(workspace.directory);
  if (request.run_setup == RunSetup::Yes) set_up_directly(context, project_folder, top, workspace, request);

  workspace.state = "active";
  workspace.updated = context.data.clock().now_unix_ms();
  if (auto saved = store::save_workspace_checked(context.data, workspace); !saved) {
    take_back_worktree(context, top, workspace);
    return saved.error();
  }
  return workspace;
}

}  // namespace lumo::workspace
