// The index files the snapshot code uses instead of the user's own: the private index of a
// folder's scope, kept in the git folder from one snapshot to the next so that git skips
// unchanged files (and written split, so that a write rewrites only the entries that changed),
// or a throw-away index filled from HEAD. `update_snapshot_index` brings one up
// to date with HEAD and the folder's files and writes the tree; the tree holds the work tree's
// exact bytes whatever the repository's attributes say (files with a filter driver are settled
// by FilteredFiles, files that line-ending, ident or encoding attributes would convert are
// hashed again raw).
#pragma once

#include "base/Result.h"
#include "snapshot/FilteredFiles.h"
#include "snapshot/PendingObject.h"
#include "snapshot/SnapshotGit.h"
#include "workspace/WorkTreeChanges.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::snapshot {

class RestoreReadAhead;

struct SnapshotTree {
  std::string tree;
  std::map<std::string, std::string> filtered;
  std::map<std::string, std::string> hands_off;
  std::map<std::string, std::string> exact_prints;
  // False only where no attribute can apply to any file of the scope (nothing converted them).
  bool attributes = true;
  // HEAD as the files' snapshot saw it: the status run of the quick update, or the commit a
  // snapshot of them was taken on (none when neither is known).
  std::optional<std::string> head_seen;
  // What was read ahead, while git wrote the tree, for the restore the snapshot was asked for.
  std::shared_ptr<RestoreReadAhead> read_ahead;
  // The tree being written beside the restore that follows (`tree` is empty meanwhile); the
  // kept index's own records follow it.
  std::shared_ptr<PendingObject> pending_tree;
  // For a snapshot that reached the caller before its tree was written: what gives the tree.
  std::function<Result<std::string>()> tree_when_written;
};

// Whether an update that writes a tree for a restore may leave it to be written beside the
// restore: only where the caller holds the repository until the restore is done (no other update
// of the kept index can come in meanwhile).
enum class TreeBeside { No, Yes };

// What the caller has read of the repository already (Snapshot.cpp reads it in two git runs for
// the whole snapshot), so that the update doesn't ask git for it again.
struct KnownSettings {
  std::string empty_tree;  // the empty tree's id in the repository's object format
  // core.attributesFile as set; none when it isn't. A value git must expand ("~/...") is asked
  // of git again.
  std::optional<std::string> attributes_file;
  // core.excludesFile as set; none when it isn't.
  std::optional<std::string> excludes_file;
  // The paths where the user's index differs from HEAD (staged or unmerged): with the listing,
  // which holds HEAD's paths, they are every path of the user's index.
  std::vector<std::string> user_index_paths;
};

enum class ReuseIndex { No, Yes };
enum class BulkAdd { No, Yes };

// "lumo-snapshot-index" at the top of the work tree, "lumo-snapshot-index-<FNV-1a of prefix>"
// for a folder below it.
std::filesystem::path private_index_path(const RepoLocation& location);
// Git settings that keep the user's line-ending, stat and cache settings out of the snapshot's
// commands. Only for commands on Lumo's own indexes: they drop an index's untracked-files cache.
const Argv& neutral_leading_args();

// `read_ahead_for`, when not empty, names the snapshot commit a restore from these files goes to
// next: an update that writes a tree starts reading ahead for it first (RestoreReadAhead), and
// with `tree_beside` the quick update leaves the tree to be written beside it (`pending_tree`).
// With `tree_changes` the quick update of the kept index asks git's status about the paths that
// changed since the index was last brought up to date alone, when that gives what the walk of the
// whole work tree would: the source knows every change since, HEAD and the ignore files outside
// the tree are as they were, and no changed path is one that changes what git makes of other
// paths (".gitignore", ".gitmodules", a ".git" of its own). Otherwise, and whenever git refuses
// the shorter status, the whole work tree is walked.
Result<SnapshotTree> update_snapshot_index(const GitRunner& git, const std::filesystem::path& folder,
                                           const RepoLocation& location, const platform::EnvPairs& env,
                                           const std::filesystem::path& index, ReuseIndex reuse, BulkAdd bulk,
                                           SeenMap& seen, const KnownSettings* known = nullptr,
                                           std::string_view read_ahead_for = {}, TreeBeside tree_beside = TreeBeside::No,
                                           workspace::WorkTreeChangeSource* tree_changes = nullptr);
// A snapshot tree from scratch in a throw-away index, under the repository's restore claim.
Result<SnapshotTree> fresh_snapshot_tree(const GitRunner& git, const std::filesystem::path& folder,
                                         const platform::EnvPairs& env);

}  // namespace lumo::snapshot
