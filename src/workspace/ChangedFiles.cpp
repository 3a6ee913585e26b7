#include "workspace/ChangedFiles.h"

#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "records/RecordWriter.h"
#include "workspace/GitReaders.h"
#include "workspace/WorkspaceBase.h"
#include "workspace/WorkspacePaths.h"
#include "workspace/detail/Beside.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace lumo::records {
template <>
struct RecordKeys<workspace::ChangedFile> {
  static constexpr std::string_view name = "ChangedFile";
  static constexpr auto fields = std::make_tuple(
      key("path", &workspace::ChangedFile::path), key("status", &workspace::ChangedFile::status),
      key("added", &workspace::ChangedFile::added), key("removed", &workspace::ChangedFile::removed),
      key("committed", &workspace::ChangedFile::committed));
};
}  // namespace lumo::records

namespace lumo::workspace {

namespace {

constexpr std::uint64_t kLineCountLimit = 8 * 1024 * 1024;
constexpr std::size_t kBinaryProbe = 8000;

// The folder is the top of its work tree: status and "ls-files" then name the same files the same
// way, so the status's untracked files stand for an "ls-files --others" run.
bool is_top_of_work_tree(const std::filesystem::path& folder, const std::filesystem::path& top) {
  std::error_code ec;
  auto a = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  auto b = std::filesystem::canonical(top, ec);
  return !ec && a == b;
}

}  // namespace

std::uint64_t untracked_line_count(const std::filesystem::path& file, base::Clock& clock) {
  auto metadata = platform::file_metadata_no_follow(file);
  if (!metadata || metadata->kind != platform::FileKind::Regular || metadata->size > kLineCountLimit)
    return 0;
  auto bytes = platform::read_bytes_retry(file, clock);
  if (!bytes || bytes->empty() || bytes->size() > kLineCountLimit) return 0;
  std::string_view text = *bytes;
  if (text.substr(0, kBinaryProbe).find('\0') != std::string_view::npos) return 0;
  std::uint64_t lines = static_cast<std::uint64_t>(std::ranges::count(text, '\n'));
  return text.back() == '\n' ? lines : lines + 1;
}

namespace {

// The changed files against `base_revision`, or, without one, against workspace_base_revision
// found while git's status runs.
std::vector<ChangedFile> changed_files(const GitRunner& runner, const records::Workspace& workspace,
                                       std::optional<std::string_view> base_revision, base::Clock& clock) {
  // Listing the changes only looks: the repository's own settings run nothing.
  const GitRunner git = runner.read_only();
  const std::filesystem::path folder = workspace.directory;
  if (!platform::file_metadata_no_follow(folder)) return {};
  auto top = repo_toplevel(git, folder);
  if (!top) return {};
  // The status and the diff each read the whole work tree, so they run side by side.
  detail::Beside<Result<StatusPaths>> status_run(
      "lumo-git-status", [&git, &folder] { return git_status_entries(git, folder); }, git.logger());
  const std::string base = base_revision ? std::string(*base_revision) : workspace_base_revision(git, workspace);

  // One run gives both the tracked changes and their counts: the name-status and numstat diffs of
  // the base against the work tree, read from its raw and numstat parts.
  GitArgv diff = git_diff_prefix();
  diff.insert(diff.end(), {"-M", "--raw", "--numstat", base, "--"});
  auto diff_output = git.run_git_bytes(folder, diff);
  RawNumstat tracked = diff_output ? parse_raw_numstat(*diff_output) : RawNumstat{};
  auto status = status_run.take();

  std::vector<ChangedFile> changes;
  std::set<std::string, std::less<>> listed;
  for (const NameStatus& entry : tracked.entries) {
    if (!listed.insert(entry.path).second) continue;
    ChangedFile change{entry.path, std::string(1, entry.status)};
    if (auto counts = tracked.counts.find(entry.path); counts != tracked.counts.end()) {
      change.added = counts->second.added;
      change.removed = counts->second.removed;
    }
    change.committed = status && !status->paths.contains(entry.path);
    changes.push_back(std::move(change));
  }

  std::vector<std::string> untracked;
  if (status && is_top_of_work_tree(folder, *top)) {
    untracked = status->untracked;
  } else if (auto others = git.run_git_bytes(folder, {"ls-files", "-z", "--others", "--exclude-standard"})) {
    for (std::string_view path : nul_fields(*others))
      if (!path.empty()) untracked.emplace_back(path);
  }
  for (const std::string& path : untracked) {
    if (!listed.insert(path).second) continue;
    changes.push_back({path, "??", untracked_line_count(folder / path, clock), 0, false});
  }
  if (status) {
    for (const std::string& path : status->worktree_modified)
      if (listed.insert(path).second) changes.push_back({path, "M", 0, 0, false});
  }
  return changes;
}

}  // namespace

std::vector<ChangedFile> workspace_changed_files(const GitRunner& git, const records::Workspace& workspace,
                                                 base::Clock& clock) {
  return changed_files(git, workspace, std::nullopt, clock);
}

std::vector<ChangedFile> workspace_changed_files(const GitRunner& git, const records::Workspace& workspace,
                                                 std::string_view base_revision, base::Clock& clock) {
  return changed_files(git, workspace, base_revision, clock);
}

std::string changed_files_json(const std::vector<ChangedFile>& changes) {
  if (changes.size() <= kWorkspaceFileListLimit) return records::to_json_text(changes);
  const std::vector<ChangedFile> shown(changes.begin(), changes.begin() + kWorkspaceFileListLimit);
  return fmt::format(R"({{"files":{},"shown":{},"total":{}}})", records::to_json_text(shown), shown.size(),
                     changes.size());
}

}  // namespace lumo::workspace
