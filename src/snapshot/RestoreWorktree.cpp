/*
 * Turns the files on disk into the snapshot's from a list of changes, recording its moves in the
 * journal so that they can be taken back. restore_worktree leads: it sets submodules apart, checks
 * paths and screens additions before it touches a file, and what passes goes through the later
 * stages. Those run in a fixed order: ignore files, removals, regular files, links, and last the
 * letter case of names. Each stage adds to one RestoredPaths, which tells the caller what was
 * changed, removed or left.
 */
#include "snapshot/RestoreWorktree.h"

#include "base/Text.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "snapshot/JournalledFiles.h"
#include "snapshot/ObjectChecks.h"
#include "snapshot/RepoPaths.h"
#include "snapshot/SnapshotFiles.h"
#include "snapshot/WorktreeChecks.h"
#include "snapshot/detail/Listings.h"
#include "workspace/GitRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace lumo::snapshot {

namespace fs = std::filesystem;

namespace {

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The whole last component must match: "sub/.gitignore" counts, "my.gitignore" does not.
bool is_ignore_file(const TreeChange& change) { return last_component(change.path) == ".gitignore"; }
// Git's modes for regular files are 100644 and 100755; links (120000), submodules (160000) and the
// all-zero mode of a deletion fall outside.
bool writes_file(const TreeChange& change) { return change.new_mode.starts_with("100"); }

// "src/" becomes "src", whose length 3 is where remove_worktree_file stops climbing; an empty
// scope gives 0.
std::string trimmed_scope(std::string_view scope) {
  while (scope.ends_with('/')) scope.remove_suffix(1);
  return std::string(scope);
}

std::string on_disk_refusal(std::string_view path) {
  return fmt::format("{} is on disk with other bytes than the snapshot's, and no snapshot holds them (git ignored "
                     "it). Move it away and try again",
                     path);
}

// What screening makes of an added path where something already stands.
enum class Standing { Apply, Drop, Leave };

// An added path with a file or link on it: it may stay only when it already holds the
// snapshot's content (the present state has nothing there, so nothing else holds those bytes).
Result<Standing> screen_added(const GitRunner& git, const WorktreeRestore& restore, NeutralFilterCache& cache,
                              const TreeChange& change) {
  const fs::path full = TRY(check_writable_repo_path(restore.top, change.path));
  auto metadata = platform::read_metadata_no_follow(full);
  // With no metadata or a folder there, this function has no file content to compare, so the
  // change goes on to the writing stage.
  if (!metadata || metadata->kind == platform::FileKind::Folder) return Standing::Apply;
  const bool is_link = metadata->kind == platform::FileKind::Link;

  // Two links are compared by what they hold, never by the file they lead to. A link standing
  // where a regular file is wanted does not enter here.
  if (change.new_mode == kLinkMode && is_link) {
    if (link_matches_blob(git, restore.top, change.new_id, full)) return Standing::Drop;
    return Error(on_disk_refusal(change.path));
  }
  // A filter driver makes the bytes on disk differ from the blob by design, so a plain hash would
  // prove nothing: the comparison goes through the driver. When the driver's name can't be used or
  // the comparison can't be made, the path is left as it is and reported, without failing the
  // restore.
  if (auto driver = restore.filtered.find(change.path); driver != restore.filtered.end()) {
    if (!is_usable_driver_name(driver->second)) return Standing::Leave;
    const Argv leading = TRY(neutral_filter_args(cache, restore.git_dir, driver->second));
    const platform::EnvPairs env = TRY(env_ignoring_attributes(git, restore.top, {}));
    auto same = file_matches_filtered_blob(git, restore.top, leading, env, change.path, change.new_id, full);
    if (!same) return Standing::Leave;
    if (*same) return Standing::Drop;
    return Error(on_disk_refusal(change.path));
  }
  // A hash that can't be taken counts as different content and ends in the refusal below, so an
  // unreadable file is not overwritten.
  if (!is_link) {
    auto id = raw_blob_id(git, restore.top, full);
    if (id && *id == change.new_id) return Standing::Drop;
  }
  return Error(on_disk_refusal(change.path));
}

}  // namespace

// Puts the file aside under the journal instead of deleting it, which is what lets a rollback
// bring it back. `stop_length` is the length of the scope without its trailing slash.
Result<void> remove_worktree_file(const fs::path& top, std::size_t stop_length, RestoreJournal& journal,
                                  const TreeChange& change, std::vector<std::string>& removed) {
  const fs::path full = TRY(check_writable_repo_path(top, change.path));
  TRY(save_aside(journal, change.path, full));
  // The folders left empty go too, from the deepest up, never the scope's own folder or above.
  const std::string_view path = change.path;
  // For scope "src" (3) and path "src/a/b.txt", the slash at 5 removes "src/a"; the next, at 3, is
  // not beyond 3 and ends the loop.
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > stop_length;
       slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1)) {
    std::error_code ec;
    // fs::remove doesn't delete a folder that still holds something, so the first one in use ends
    // the climb. That is the normal end, not a failure.
    if (!fs::remove(top / fs::path(std::string(path.substr(0, slash))), ec) || ec) break;
  }
  // A type change ('T') is not reported as removed, since a new entry is written to the same path
  // afterwards.
  if (change.status == 'D') removed.push_back(change.path);
  return {};
}

bool folds_name_case(const fs::path& top) {
  std::error_code ec;
  // Without a ".git" at the top there is nothing to ask by another name: take the careful answer.
  if (fs::symlink_status(top / ".git", ec).type() == fs::file_type::not_found) return true;
  // Asks the disk for ".git" by another spelling. Only a plain "not found" means that case
  // matters; any other answer, errors included, counts as folding.
  return fs::symlink_status(top / ".GIT", ec).type() != fs::file_type::not_found;
}

// Gives entries on disk the letter case the snapshot uses, since writing to "README" where
// "Readme" exists can keep the old spelling on a disk that folds case. `paths` is every file of
// the snapshot, and each rename adds to both `changed` and `removed`.
Result<void> match_name_case(RestoreJournal& journal, const fs::path& top, std::string_view scope,
                             const std::vector<std::string>& paths, std::vector<std::string>& changed,
                             std::vector<std::string>& removed) {
  // Each folder (repository-relative, "" for the top) with the names the snapshot holds in it.
  std::map<std::string, std::set<std::string>> names;
  for (const std::string& path : paths) {
    if (!path.starts_with(scope)) continue;
    std::size_t start = 0;
    // "src/a/b.txt" puts "src" under "", "a" under "src" and "b.txt" under "src/a".
    while (true) {
      const std::size_t slash = path.find('/', start);
      const std::string folder = start == 0 ? std::string() : path.substr(0, start - 1);
      names[folder].insert(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  // The map's order puts a folder before what lies in it ("src" before "src/a"), so a parent
  // already has its new name when its children are listed. An unordered map would break this.
  for (const auto& [folder, wanted] : names) {
    // With scope "src/", the top gives "/" and is skipped while "src" gives "src/" and is taken:
    // names are changed inside the scope, not the scope's own folder.
    if (!scope.empty() && !(folder + "/").starts_with(scope)) continue;
    // "x" is a made-up entry that lets the folder be checked as part of a file's path. A refused
    // folder is skipped, not an error.
    if (!folder.empty() && !check_writable_repo_path(top, folder + "/x")) continue;
    const fs::path dir = folder.empty() ? top : top / fs::path(folder);
    std::vector<std::string> listing;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      listing.push_back(base::path_text(it->path().filename()));
    if (ec) continue;
    // Directory order is unspecified; sorting makes the choice the same each time when several
    // names differ only in case.
    std::sort(listing.begin(), listing.end());
    const std::set<std::string> on_disk(listing.begin(), listing.end());

    for (const std::string& name : wanted) {
      if (on_disk.contains(name)) continue;
      const std::string lower = base::to_lower(name);
      auto found = std::find_if(listing.begin(), listing.end(), [&](const std::string& disk) {
        // A name the snapshot wants in its own right is not taken for another: with "A" and "a"
        // both wanted and only "a" on disk, "a" stays.
        return base::to_lower(disk) == lower && !wanted.contains(disk);
      });
      if (found == listing.end()) continue;
      const std::string old_rel = folder.empty() ? *found : folder + "/" + *found;
      const std::string new_rel = folder.empty() ? name : folder + "/" + name;
      const fs::path from = top / fs::path(old_rel);
      const fs::path to = top / fs::path(new_rel);
      // Recorded before the rename, so a stop between the two can't leave a rename the journal
      // knows nothing of.
      TRY(journal_append_step(journal, records::step::Renamed{from.string(), to.string()}));
      fs::rename(from, to, ec);
      if (ec) return file_error(new_rel, Error::from_errno("rename", from.string(), ec.value()));
      // Renaming "Src" to "src" reports "src/x.c" as changed and "Src/x.c" as removed. The added
      // slash keeps "src2/x.c" out.
      for (const std::string& path : paths)
        if (path == new_rel || path.starts_with(new_rel + "/")) {
          changed.push_back(path);
          removed.push_back(old_rel + path.substr(new_rel.size()));
        }
    }
  }
  return {};
}

Result<RestoredPaths> restore_worktree(const GitRunner& git, RestoreJournal& journal, WorktreeRestore restore) {
  RestoredPaths result;
  result.left = std::move(restore.left);
  const std::size_t stop_length = trimmed_scope(restore.scope).size();

  std::vector<TreeChange> work;
  for (TreeChange& change : restore.changes) {
    // Submodules are only reported; no later stage sees them.
    if (change.old_mode == kSubmoduleMode || change.new_mode == kSubmoduleMode)
      result.submodules.push_back(change.path);
    else
      work.push_back(std::move(change));
  }
  const WritablePaths writable(restore.top);
  // Every path is checked before the first change, so one bad path stops the restore with the
  // files untouched.
  for (const TreeChange& change : work) TRY(writable.check(change.path));

  // An added path that differs from a removed one only in letter case, and is the same entry on
  // disk, is that entry reached by another name.
  std::unordered_map<std::string, const TreeChange*> removed_by_lower;
  // Points into `work`, so the map may be used only until the screening loop moves the changes
  // out.
  for (const TreeChange& change : work)
    if (change.status == 'D') removed_by_lower.emplace(base::to_lower(change.path), &change);
  std::unordered_set<std::string> case_variants;
  for (const TreeChange& change : work) {
    if (change.status != 'A' || removed_by_lower.empty()) continue;
    auto other = removed_by_lower.find(base::to_lower(change.path));
    if (other == removed_by_lower.end() || other->second->path == change.path) continue;
    auto added = platform::repo_path_identity(restore.top, change.path);
    auto gone = platform::repo_path_identity(restore.top, other->second->path);
    // With "Readme" removed and "README" added on a folding disk, both names reach one file.
    // Screening would take the old file for a stranger's and refuse, so such paths skip it.
    if (added && gone && *added == *gone) case_variants.insert(change.path);
  }

  // Everything is checked before anything changes.
  NeutralFilterCache cache;
  std::vector<TreeChange> apply;
  for (TreeChange& change : work) {
    if (change.status != 'A' || case_variants.contains(change.path)) {
      apply.push_back(std::move(change));
      continue;
    }
    switch (TRY(screen_added(git, restore, cache, change))) {
      case Standing::Apply: apply.push_back(std::move(change)); break;
      // The content is already in place: nothing is written, and the path is not reported as
      // changed.
      case Standing::Drop: break;
      case Standing::Leave: result.left.push_back(change.path); break;
    }
  }

  std::unordered_set<std::string> tracked;
  const bool remove_untracked = restore.remove_untracked == RemoveUntracked::Yes;
  // Git's index is listed only when a deletion might concern an untracked file; otherwise
  // `tracked` stays empty and is not needed.
  if (!remove_untracked && std::any_of(apply.begin(), apply.end(), [](const TreeChange& c) { return c.status == 'D'; })) {
    const std::string listing = TRY(git.run_git_exact(restore.top, {"ls-files", "-z", "--full-name"}));
    for (std::string& path : detail::nul_list(listing)) tracked.insert(std::move(path));
  }
  auto removable = [&](const TreeChange& change) {
    return change.status == 'D' && (remove_untracked || tracked.contains(change.path));
  };

  // The present ignore files go first and the snapshot's come next, so that git answers what
  // is ignored by the snapshot's own rules.
  for (const TreeChange& change : apply)
    if (is_ignore_file(change) && removable(change))
      TRY(remove_worktree_file(restore.top, stop_length, journal, change, result.removed));
  std::vector<TreeChange> batch;
  for (const TreeChange& change : apply)
    if (is_ignore_file(change) && writes_file(change) && change.status != 'T') batch.push_back(change);
  if (!batch.empty())
    TRY(write_snapshot_files(git, journal, restore.top, restore.git_dir, batch, restore.filtered, result.left,
                             restore.ready));

  // Asked only now, with the snapshot's ignore files in place; asked earlier, git would answer by
  // the old rules.
  std::vector<std::string> candidates;
  for (const TreeChange& change : apply)
    if (removable(change) && !is_ignore_file(change)) candidates.push_back(change.path);
  const std::set<std::string> ignored = TRY(git_ignored_paths(git, restore.top, candidates));
  // Removals precede the writing so that a file "a" can give way to "a/b". A type change always
  // clears its old entry, whereas an ignored deletion stays on disk.
  for (const TreeChange& change : apply) {
    if (change.status == 'T')
      TRY(remove_worktree_file(restore.top, stop_length, journal, change, result.removed));
    else if (!is_ignore_file(change) && removable(change) && !ignored.contains(change.path))
      TRY(remove_worktree_file(restore.top, stop_length, journal, change, result.removed));
  }

  batch.clear();
  // Ignore files were written above, except those of a changed type, whose old entry had to go
  // first.
  for (const TreeChange& change : apply)
    if (writes_file(change) && (change.status == 'T' || !is_ignore_file(change))) batch.push_back(change);
  if (!batch.empty())
    TRY(write_snapshot_files(git, journal, restore.top, restore.git_dir, batch, restore.filtered, result.left,
                             restore.ready));

  // Links come after the regular files, so none of those writes can pass through a link made here.
  batch.clear();
  for (const TreeChange& change : apply)
    if (change.new_mode == kLinkMode) batch.push_back(change);
  if (!batch.empty())
    TRY(write_snapshot_files(git, journal, restore.top, restore.git_dir, batch, restore.filtered, result.left,
                             restore.ready));

  // The writing stages may have added to `result.left`, so it is read only now; a path left alone
  // must not count as changed.
  const std::unordered_set<std::string> left(result.left.begin(), result.left.end());
  for (const TreeChange& change : apply)
    if (change.status != 'D' && !left.contains(change.path)) result.changed.push_back(change.path);

  // Where names that differ in letter case are different files, every name written is the
  // snapshot's own: there is nothing to rename.
  if (!folds_name_case(restore.top)) return result;
  // The whole tree is listed, not just the changes, because a folder's spelling also affects files
  // whose content stayed the same.
  const std::string listing =
      TRY(git.run_git_exact(restore.top, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", restore.tree}));
  TRY(match_name_case(journal, restore.top, restore.scope, detail::nul_list(listing), result.changed,
                      result.removed));
  return result;
}

}  // namespace lumo::snapshot
