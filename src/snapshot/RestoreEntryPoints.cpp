/*
 * Puts a snapshot's files back into the work tree, in two ways that both end in restore_worktree.
 * restore_snapshot_at_head compares two trees, the present files' and the snapshot's, and can use
 * a comparison read ahead; restore_snapshot_commit compares the snapshot with the work tree and
 * checks the paths of the snapshot's whole tree. In both, the paths are checked and the changes
 * listed before the journal begins, so a failure up to there returns without one. From then on the
 * journal goes along: inside WorktreeRestored on success, to describe_restore_failure when
 * restore_worktree fails.
 */
#include "snapshot/RestoreEntryPoints.h"

#include "base/Text.h"
#include "snapshot/JournalRollback.h"
#include "snapshot/RestoreReadAhead.h"
#include "workspace/GitArgs.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace lumo::snapshot {

namespace fs = std::filesystem;
using workspace::GitArgs;

namespace {

std::vector<std::string> change_paths(const std::vector<TreeChange>& changes) {
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  for (const auto& change : changes) paths.push_back(change.path);
  return paths;
}

// HEAD is the snapshot's parent, or neither exists (a snapshot without parent restored in a
// repository without commits). The parent is read from the snapshot's text; `head` takes HEAD's
// commit when there is one: the one the present files' snapshot was just taken on, when the
// caller knows it (the index's update reads HEAD again before it trusts it).
HeadMatches head_matches_snapshot(const GitRunner& git, const fs::path& folder, std::string_view commit_text,
                                  const std::optional<std::string>& seen, std::optional<std::string>& head) {
  const std::optional<std::string> parent = commit_header(commit_text, "parent");
  // A HEAD that can't be read counts as no HEAD: `head` keeps its value, and the result is Yes
  // only if the snapshot has no parent either.
  const Result<std::string> read = seen ? Result<std::string>(*seen) : git.run_git(folder, {"rev-parse", "HEAD"});
  if (read) head = *read;
  const bool matches = (!read && !parent) || (read && parent && *read == *parent);
  return matches ? HeadMatches::Yes : HeadMatches::No;
}

}  // namespace

Result<WorktreeRestored> restore_snapshot_at_head(const GitRunner& git, const fs::path& folder,
                                                  std::string_view commit, const SnapshotTree& current,
                                                  RemoveUntracked remove_untracked, records::JsonValue plan,
                                                  StepHook hook) {
  const RepoLocation location = TRY(locate_git_repo(git, folder));
  const std::string text = TRY(snapshot_commit_text(git, folder, commit));
  const std::string scope = TRY(describe_snapshot(location.prefix, text));
  SnapshotLists trailers = TRY(parse_snapshot_trailers(git, folder, commit, text));
  std::optional<std::string> header_tree = commit_header(text, "tree");
  const std::string tree = header_tree ? std::move(*header_tree)
                                       : TRY(git.run_git(folder, {"rev-parse", std::string(commit) + "^{tree}"}));
  std::optional<std::string> head;
  const HeadMatches head_matches = head_matches_snapshot(git, folder, text, current.head_seen, head);
  // What was read ahead while the present files' tree was written stands for the diff of the two
  // trees and git's check of the paths it writes; the filtered files are looked at here.
  const ReadAhead* ahead = current.read_ahead && scope.empty() ? current.read_ahead->result_for(commit) : nullptr;
  std::vector<TreeChange> changes;
  if (ahead) {
    changes = ahead->changes;
    // current.tree may still be empty in this branch; filtered_tree_changes reads only
    // current.filtered. It also skips paths already in `changes`, so the insert below brings in no
    // path a second time.
    std::vector<TreeChange> filtered =
        TRY(filtered_tree_changes(git, location.top_level, scope, current, tree, trailers.filtered, changes));
    TRY(check_written_paths(git, location.top_level, location.git_dir, filtered));
    changes.insert(changes.end(), std::make_move_iterator(filtered.begin()), std::make_move_iterator(filtered.end()));
  } else {
    // The present files' tree, when it is still being written, is waited for here.
    SnapshotTree written;
    // `current` is const, so the id goes into a copy, made only when the tree wasn't ready.
    // Otherwise written.tree stays empty and `present` is `current` itself.
    if (current.tree.empty() && current.tree_when_written) {
      written = current;
      written.tree = TRY(current.tree_when_written());
    }
    const SnapshotTree& present = written.tree.empty() ? current : written;
    changes =
        TRY(snapshot_tree_changes(git, location.top_level, location.git_dir, scope, present, tree, trailers.filtered));
    // Only the paths the restore writes can bring a name git won't write into the work tree: the
    // rest of the snapshot's tree is already there.
    TRY(check_written_paths(git, location.top_level, location.git_dir, changes));
  }
  // Done before the journal begins, so that the paths it is given leave out the hands-off files
  // too.
  std::vector<std::string> left = split_hands_off_changes(changes, scope, current.hands_off, trailers.hands_off);

  RestoreJournal journal = TRY(begin_restore_journal(location.git_dir, location.top_level, std::move(plan),
                                                     change_paths(changes), std::move(hook)));
  // What each path holds now, so that the end of the restore can tell a file changed meanwhile.
  for (const auto& change : changes) {
    // A link gets an empty Held; an exact print wins over the blob id, which is the fallback.
    // save_aside copies the entry into its "Saved" step, so the map has to be filled before any
    // path is moved aside.
    if (change.old_mode == kLinkMode)
      journal.held[change.path] = Held{};
    else if (auto print = current.exact_prints.find(change.path); print != current.exact_prints.end())
      journal.held[change.path] = Held{Held::Kind::Print, print->second};
    else
      journal.held[change.path] = Held{Held::Kind::Blob, change.old_id};
  }
  auto restored = restore_worktree(git, journal,
                                   WorktreeRestore{location.top_level, location.git_dir, scope, std::move(changes),
                                                   tree, trailers.filtered, remove_untracked, std::move(left),
                                                   ahead ? &ahead->files : nullptr});
  if (!restored)
    return restored.error().with_message(describe_restore_failure(
        std::move(journal), restored.error().message(), SayNothingChanged::Yes, git));
  std::optional<KnownHead> known;
  // Given even when head_matches is No: it says which commit HEAD had, not that it fits the
  // snapshot.
  if (head) known = KnownHead{location.git_dir, std::move(*head)};
  return WorktreeRestored{std::move(journal), location.top_level, std::move(trailers), std::move(*restored),
                          head_matches, std::move(known)};
}

// Takes no tree of the present files, unlike restore_snapshot_at_head: the changes come from
// comparing the snapshot with the work tree. The scope is the whole repository, restore_worktree
// is told to remove untracked files, and the result says HeadMatches::No with no known head,
// whatever HEAD is.
Result<WorktreeRestored> restore_snapshot_commit(const GitRunner& git, const fs::path& folder,
                                                 std::string_view commit, const std::vector<std::string>& extra,
                                                 const std::set<std::string>& leave_out, records::JsonValue plan,
                                                 StepHook hook) {
  const RepoLocation location = TRY(locate_git_repo(git, folder));
  const std::string text = TRY(snapshot_commit_text(git, folder, commit));
  TRY(check_snapshot_paths(git, location.top_level, location.git_dir, commit));
  SnapshotLists trailers = TRY(parse_snapshot_trailers(git, folder, commit, text));
  SnapshotComparison comparison =
      TRY(check_snapshot_against_worktree(git, location, commit, trailers, extra, leave_out));

  RestoreJournal journal = TRY(begin_restore_journal(location.git_dir, location.top_level, std::move(plan),
                                                     change_paths(comparison.changes), std::move(hook)));
  std::vector<std::string> left;
  for (const auto& [path, value] : trailers.hands_off) left.push_back(path);
  left.insert(left.end(), comparison.inexact.begin(), comparison.inexact.end());
  auto restored = restore_worktree(git, journal,
                                   WorktreeRestore{location.top_level, location.git_dir, "",
                                                   std::move(comparison.changes), std::string(commit),
                                                   trailers.filtered, RemoveUntracked::Yes, std::move(left)});
  if (!restored)
    return restored.error().with_message(
        describe_restore_failure(std::move(journal), restored.error().message(), SayNothingChanged::No, git));
  return WorktreeRestored{std::move(journal), location.top_level, std::move(trailers), std::move(*restored),
                          HeadMatches::No, std::nullopt};
}

// Lets git be the judge: read-tree puts the snapshot's tree into a throwaway index, and with both
// protect settings on it refuses names that are dangerous on NTFS or HFS, whatever the platform.
// GIT_INDEX_FILE keeps the repository's own index out of it, and without -u no file of the work
// tree is written.
Result<void> check_snapshot_paths(const GitRunner& git, const fs::path& top, const fs::path& git_dir,
                                  std::string_view commit) {
  const TempGitFile index(new_temp_git_path(git_dir, kTempCheckPrefix));
  auto read = run_git_piped(git, top, {"-c", "core.protectNTFS=true", "-c", "core.protectHFS=true"},
                            {{"GIT_INDEX_FILE", index.path().string()}},
                            {"read-tree", "--end-of-options", std::string(commit)});
  if (!read)
    return read.error().with_message(
        fmt::format("that snapshot holds a path Lumo won't write ({})", read.error().message()));
  if (read->status != 0)
    return Error(fmt::format("that snapshot holds a path Lumo won't write ({})", read->stderr_text));
  return {};
}

Result<void> check_written_paths(const GitRunner& git, const fs::path& top, const fs::path& git_dir,
                                 const std::vector<TreeChange>& changes) {
  std::string lines;
  // One record for each written path, such as "100644 <id>", a tab, "src/a.txt" and a NUL, as -z
  // expects. Removed paths (kNoMode) bring no name into the work tree and are left out; a list of
  // removals alone never starts git.
  for (const TreeChange& change : changes)
    if (change.new_mode != kNoMode)
      lines += fmt::format("{} {}\t{}", change.new_mode, change.new_id, change.path) + '\0';
  if (lines.empty()) return {};
  const TempGitFile index(new_temp_git_path(git_dir, kTempCheckPrefix));
  auto added = run_git_piped(git, top, {"-c", "core.protectNTFS=true", "-c", "core.protectHFS=true"},
                             {{"GIT_INDEX_FILE", index.path().string()}},
                             {"update-index", "-z", "--index-info"}, std::move(lines));
  if (!added)
    return added.error().with_message(
        fmt::format("that snapshot holds a path Lumo won't write ({})", added.error().message()));
  // A path it won't take is only reported ("Ignoring path ..."): any word from git is a refusal.
  if (added->status != 0 || !added->stderr_text.empty())
    return Error(fmt::format("that snapshot holds a path Lumo won't write ({})", added->stderr_text));
  return {};
}

Result<std::vector<TreeChange>> snapshot_tree_changes(const GitRunner& git, const fs::path& top,
                                                      const fs::path& git_dir, std::string_view scope, const SnapshotTree& current,
                                                      std::string_view snapshot_tree,
                                                      const std::map<std::string, std::string>& snapshot_filtered) {
  // The scope "src/" becomes the pathspec "src"; an empty scope adds none, and the whole trees are
  // compared.
  std::string_view pathspec = scope;
  while (pathspec.ends_with('/')) pathspec.remove_suffix(1);
  // --literal-pathspecs makes a folder name with "*" or "[" match only itself. --no-renames gives
  // a renamed file as one removal and one addition, so each change is about a single path.
  GitArgs diff({"--literal-pathspecs", "diff-tree", "-r", "-z", "--raw", "--no-renames"});
  TRY(workspace::check_not_option(current.tree));
  TRY(workspace::check_not_option(snapshot_tree));
  // The present tree comes first, the snapshot's second: old_mode and old_id then describe what
  // stands here, new_mode and new_id what the restore writes. Swapped, additions would be taken
  // for removals.
  diff.add(current.tree).add(snapshot_tree);
  if (!pathspec.empty()) diff.path(pathspec);
  // diff-tree reads the whole index before it starts, for nothing a raw listing of two trees
  // uses: a name where no index stands makes that an empty one.
  const TempGitFile no_index(new_temp_git_path(git_dir, kTempCheckPrefix));
  std::vector<TreeChange> changes = parse_raw_diff(base::to_valid_utf8(
      TRY(run_git_piped_ok(git, top, {}, {{"GIT_INDEX_FILE", no_index.path().string()}}, diff.argv()))));
  std::vector<TreeChange> filtered =
      TRY(filtered_tree_changes(git, top, scope, current, snapshot_tree, snapshot_filtered, changes));
  changes.insert(changes.end(), std::make_move_iterator(filtered.begin()), std::make_move_iterator(filtered.end()));
  return changes;
}

Result<std::vector<TreeChange>> filtered_tree_changes(const GitRunner& git, const fs::path& top,
                                                      std::string_view scope, const SnapshotTree& current,
                                                      std::string_view snapshot_tree,
                                                      const std::map<std::string, std::string>& snapshot_filtered,
                                                      const std::vector<TreeChange>& changes) {
  // A file filtered by another driver (or only on one side) checks out differently even where its
  // stored blob is the same.
  std::set<std::string> changed;
  for (const auto& change : changes) changed.insert(change.path);
  std::set<std::string> candidates;
  auto consider = [&](const std::string& path) {
    auto a = current.filtered.find(path);
    auto b = snapshot_filtered.find(path);
    // With driver "x" on both sides a path is no candidate; with "x" here and "y" in the snapshot,
    // or "x" on one side alone, it is one, unless `changes` has it already.
    const bool same_driver = a != current.filtered.end() && b != snapshot_filtered.end() && a->second == b->second;
    if (!same_driver && !changed.contains(path)) candidates.insert(path);
  };
  for (const auto& [path, driver] : current.filtered) consider(path);
  for (const auto& [path, driver] : snapshot_filtered) consider(path);
  std::vector<TreeChange> more;
  if (candidates.empty()) return more;

  const std::string listing =
      TRY(git.run_git_exact(top, GitArgs({"ls-tree", "-r", "-z", "--full-tree"}).revision(snapshot_tree)));
  for (auto record : base::split(listing, '\0')) {
    // A record reads "100644 blob <id>", a tab, then the path. Cutting at the first tab before
    // splitting at spaces keeps a path with spaces whole; an empty piece after the last NUL has no
    // tab and is skipped.
    const auto tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string path(record.substr(tab + 1));
    // `changes` covers only the scope, so a filtered path outside it can be a candidate too and is
    // dropped here. A candidate that the snapshot's tree doesn't hold never turns up in the
    // listing and adds nothing.
    if (!candidates.contains(path) || !path.starts_with(scope)) continue;
    std::vector<std::string_view> fields = base::split(record.substr(0, tab), ' ');
    if (fields.size() != 3) continue;
    const std::string mode(fields[0]);
    const std::string id(fields[2]);
    // Mode and id are the same on both sides because the path isn't among the tree differences;
    // the 'M' entry is there so that the file still counts as changed.
    more.push_back(TreeChange{mode, mode, id, id, 'M', path});
  }
  return more;
}

// Takes every hands-off path in scope, from either side, out of `changes`, and returns those whose
// content isn't known to agree. With the value "p1" on both sides a path is dropped without being
// returned; "p1" against "p2", a path on one side only, or an empty value is returned. The set
// makes the result sorted and free of duplicates.
std::vector<std::string> split_hands_off_changes(std::vector<TreeChange>& changes, std::string_view scope,
                                                 const std::map<std::string, std::string>& current_hands_off,
                                                 const std::map<std::string, std::string>& snapshot_hands_off) {
  std::set<std::string> hands_off;
  for (const auto* side : {&current_hands_off, &snapshot_hands_off})
    for (const auto& [path, value] : *side)
      if (path.starts_with(scope)) hands_off.insert(path);

  std::vector<std::string> leave;
  for (const auto& path : hands_off) {
    auto now = current_hands_off.find(path);
    auto then = snapshot_hands_off.find(path);
    const bool same_known = now != current_hands_off.end() && then != snapshot_hands_off.end() &&
                            now->second == then->second && !now->second.empty();
    if (!same_known) leave.push_back(path);
  }
  std::erase_if(changes, [&](const TreeChange& change) { return hands_off.contains(change.path); });
  return leave;
}

// Maps each path, taken from the repository's top level and not from `folder`, to a hash made with
// the repository's salt. Prints can be compared only with others made under the same salt.
Result<std::map<std::string, std::string>> fingerprint_files(const GitRunner& git, const fs::path& folder,
                                                             const std::vector<std::string>& paths) {
  const RepoLocation location = TRY(locate_git_repo(git, folder));
  const std::string salt = repo_salt(git, location.top_level);
  std::map<std::string, std::string> prints;
  for (const auto& path : paths) {
    // A file that can't be hashed is left out without an error, so a caller must read a missing
    // key as "unknown", not as "unchanged".
    if (auto print = sha256_file_with_prefix(salt, location.top_level / path)) prints[path] = std::move(*print);
  }
  return prints;
}

}  // namespace lumo::snapshot
