#include "workspace/TurnDiff.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"
#include "workspace/SnapshotServices.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/detail/Beside.h"

#include <nlohmann/json.hpp>

#include <initializer_list>

namespace lumo::workspace {

namespace {

GitArgv diff_args(bool both_snapshots, std::initializer_list<std::string_view> modes, std::string_view before,
                  std::string_view after) {
  GitArgv args = git_diff_prefix();
  // Between two exact snapshots a change of line endings alone is a real change.
  if (!both_snapshots) args.emplace_back("--ignore-cr-at-eol");
  args.emplace_back("-M");
  for (std::string_view mode : modes) args.emplace_back(mode);
  args.emplace_back("--end-of-options");
  args.emplace_back(before);
  args.emplace_back(after);
  args.emplace_back("--");
  return args;
}

}  // namespace

std::vector<ChangedFile> compute_turn_diff(const SnapshotContext& context,
                                           const std::filesystem::path& folder, std::string_view before,
                                           std::optional<std::string_view> after) {
  std::string until;
  bool before_snapshot = false;
  bool after_snapshot = false;
  if (after) {
    if (!repo_toplevel(context.git, folder)) return {};
    until = *after;
    before_snapshot = context.snapshots.read_snapshot_scope(folder, before);
    after_snapshot = context.snapshots.read_snapshot_scope(folder, until);
  } else {
    // The files as they are now: the tree a snapshot would commit, exact as a snapshot's (the
    // comparison needs no commit around it). It can't be made outside a work tree. Whether the
    // earlier commit is a snapshot is read meanwhile.
    detail::Beside<bool> kind(
        "turn-diff-kind", [&] { return context.snapshots.read_snapshot_scope(folder, before); }, context.git.logger());
    auto now = context.snapshots.snapshot_worktree_tree(folder, context.git.identity_env());
    before_snapshot = kind.take();
    if (!now) return {};
    until = std::move(*now);
    after_snapshot = true;
  }
  const bool both = before_snapshot && after_snapshot;

  // The changed files and their line counts from one run; when it fails (the counts need every
  // changed file's content, the names don't), the names alone, with no counts.
  RawNumstat changes;
  if (auto listed = context.git.run_git_exact(folder, diff_args(both, {"--raw", "--numstat"}, before, until))) {
    changes = parse_raw_numstat(*listed);
  } else {
    auto names = context.git.run_git_exact(folder, diff_args(both, {"--name-status"}, before, until));
    if (!names) return {};
    changes.entries = parse_name_status(*names);
  }

  // Exactly one side a snapshot: the other is the plain commit the check compares with.
  std::optional<std::pair<std::string_view, std::string_view>> mixed;
  if (before_snapshot != after_snapshot)
    mixed = before_snapshot ? std::pair<std::string_view, std::string_view>{until, before}
                            : std::pair<std::string_view, std::string_view>{before, until};

  std::vector<ChangedFile> files;
  for (const NameStatus& entry : changes.entries) {
    if (mixed && !differs_beyond_filters(context, folder, mixed->first, mixed->second, entry)) continue;
    ChangedFile file{entry.path, std::string(1, entry.status)};
    if (auto found = changes.counts.find(entry.path); found != changes.counts.end()) {
      file.added = found->second.added;
      file.removed = found->second.removed;
    }
    files.push_back(std::move(file));
  }
  return files;
}

bool differs_beyond_filters(const SnapshotContext& context, const std::filesystem::path& folder,
                            std::string_view plain, std::string_view snapshot, const NameStatus& entry) {
  if (entry.status != 'M') return true;
  auto plain_blob = context.git.run_git(
      folder, GitArgs{"rev-parse", "--verify", "-q"}.revision(std::string(plain) + ":" + entry.path));
  auto bytes = context.git.run_git_bytes(
      folder, GitArgs{"cat-file", "blob"}.revision(std::string(snapshot) + ":" + entry.path));
  if (!plain_blob || !bytes) return true;
  // The blob those bytes become when git cleans them as it would at that path.
  auto cleaned = context.snapshots.run_git_piped(folder, {}, std::move(*bytes),
                                                 {"hash-object", "--stdin", "--path=" + entry.path});
  if (!cleaned) return true;
  return base::trim(base::to_valid_utf8(*cleaned)) != *plain_blob;
}

std::string turn_diff_json(std::string_view since, const std::optional<std::string>& until,
                           const std::vector<ChangedFile>& files) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& file : files)
    list.push_back(
        {{"path", file.path}, {"status", file.status}, {"added", file.added}, {"removed", file.removed}});
  nlohmann::ordered_json reply = {
      {"since", std::string(since)},
      {"until", until ? nlohmann::ordered_json(*until) : nlohmann::ordered_json()},
      {"files", std::move(list)}};
  return base::compact_json(reply);
}

}  // namespace lumo::workspace
