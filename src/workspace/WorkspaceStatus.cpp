#include "workspace/WorkspaceStatus.h"

#include "base/Text.h"
#include "platform/FileReading.h"
#include "store/WorkspaceStore.h"
#include "workspace/GitArgs.h"
#include "workspace/GitReaders.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/detail/Beside.h"
#include "workspace/detail/TextParts.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::workspace {

namespace {

LineCounts diff_totals(const GitRunner& git, const std::filesystem::path& folder,
                       std::initializer_list<std::string_view> revisions) {
  GitArgv args = git_diff_prefix();
  args.insert(args.end(), {"-M", "--numstat"});
  for (std::string_view revision : revisions)
    args.emplace_back(revision);
  args.emplace_back("--");
  return numstat_totals(git.run_git_bytes(folder, args));
}

GitStatus missing_folder_status(const records::Workspace& workspace) {
  GitStatus status;
  status.exists = false;
  status.branch = workspace.branch;
  return status;
}

bool folder_readable(const records::Workspace& workspace) {
  return platform::file_metadata_no_follow(workspace.directory).has_value();
}

}  // namespace

GitStatus workspace_status(const GitRunner& runner, const records::Workspace& workspace,
                           const std::optional<std::string>& merge_base, const std::vector<ChangedFile>& changes) {
  if (!folder_readable(workspace)) return missing_folder_status(workspace);
  // The status only looks: the repository's own settings run nothing.
  const GitRunner git = runner.read_only();
  const std::filesystem::path folder = workspace.directory;
  GitStatus status;
  status.base = workspace.base_branch;
  status.changed = changes.size();
  LineCounts untracked;
  LineCounts tracked_listed;
  for (const ChangedFile& change : changes) {
    if (!change.committed) ++status.pending;
    status.added += change.added;
    status.removed += change.removed;
    LineCounts& side = change.status == "??" ? untracked : tracked_listed;
    side.added += change.added;
    side.removed += change.removed;
  }

  // The pending diff reads the whole work tree; it runs beside the small questions below. Without
  // a merge base its figures come from the changed files instead (see below), and it isn't run.
  std::optional<detail::Beside<LineCounts>> pending_run;
  if (status.pending != 0 && merge_base)
    pending_run.emplace(
        "lumo-git-pending", [&git, &folder] { return diff_totals(git, folder, {"HEAD"}); }, git.logger());

  if (merge_base) {
    auto ahead = git.run_git(folder, GitArgs{"rev-list", "--count"}.revision(*merge_base + "..HEAD"));
    status.ahead = ahead ? base::parse_unsigned_decimal(*ahead).value_or(0) : 0;
  }
  if (auto branch = git.run_git(folder, {"branch", "--show-current"})) {
    status.git = true;
    status.branch = std::move(*branch);
  } else {
    status.branch = workspace.branch;
  }
  if (merge_base && status.ahead != 0) {
    LineCounts committed = diff_totals(git, folder, {*merge_base, "HEAD"});
    status.added_committed = committed.added;
    status.removed_committed = committed.removed;
  }
  if (status.pending != 0) {
    // Without a merge base the changed files were counted against HEAD already: their tracked
    // entries hold exactly what a diff of HEAD against the work tree would count again.
    LineCounts tracked = pending_run ? pending_run->take() : tracked_listed;
    status.added_pending = tracked.added + untracked.added;
    status.removed_pending = tracked.removed;
  }
  return status;
}

records::JsonValue git_status_value(const GitStatus& status) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  if (!status.exists) {
    value["exists"] = false;
    value["changed"] = status.changed;
    value["pending"] = status.pending;
    value["ahead"] = status.ahead;
    value["branch"] = status.branch;
    return records::JsonValue(std::move(value));
  }
  value["git"] = status.git;
  value["exists"] = true;
  value["changed"] = status.changed;
  value["pending"] = status.pending;
  value["ahead"] = status.ahead;
  value["base"] = status.base;
  value["branch"] = status.branch;
  value["added"] = status.added;
  value["removed"] = status.removed;
  value["added_committed"] = status.added_committed;
  value["removed_committed"] = status.removed_committed;
  value["added_pending"] = status.added_pending;
  value["removed_pending"] = status.removed_pending;
  return records::JsonValue(std::move(value));
}

bool refresh_workspace_statuses(const GitRunner& git, const platform::DataFolder& data,
                                std::string_view project_folder, base::Clock& clock) {
  bool changed = false;
  for (const records::Workspace& workspace : store::list_workspaces(data, project_folder)) {
    if (workspace.state == "archived" && workspace.git_status) continue;
    GitStatus status = missing_folder_status(workspace);
    if (folder_readable(workspace)) {
      // One merge base for both: the changed files are measured against it, and so is the rest.
      const std::optional<std::string> merge_base = workspace_merge_base(git, workspace);
      status = workspace_status(git, workspace, merge_base,
                                workspace_changed_files(git, workspace, merge_base.value_or("HEAD"), clock));
    }
    if (store::store_workspace_git_status(data, project_folder, workspace.id, git_status_value(status)))
      changed = true;
  }
  return changed;
}

}  // namespace lumo::workspace
