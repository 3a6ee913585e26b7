// The readers of git's diff and status output that the status summary, the changed files and
// the turn diff share, and the fixed start of the diffs they read, so that every caller splits
// and counts the same way. The readers take git's bytes as they are (run_git_bytes): a path that
// is not UTF-8 comes back exactly as git wrote it, ready to be given to git again.
#pragma once

#include "base/Result.h"
#include "workspace/GitRunner.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::workspace {

// "-c diff.relative=false -c diff.orderFile=<null device> diff --no-ext-diff --no-textconv -z":
// the user's diff settings can't move paths, reorder them or run programs. Callers append
// "--numstat" or "--name-status", their options and revisions.
GitArgv git_diff_prefix();

// The NUL-terminated fields of git's "-z" output, as views into it; a last field without its NUL
// counts too, and the empty remainder after the final NUL is no field. Empty fields in between
// stay (callers listing paths pass over them).
std::vector<std::string_view> nul_fields(std::string_view output);

struct LineCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  bool operator==(const LineCounts&) const = default;
};

// Path (the new path of a rename) to its counts.
using Numstat = std::map<std::string, LineCounts>;

// Reads a "-z --numstat" diff. A count that doesn't read (git writes "-" for a binary file) is
// 0; a field without two tabs is skipped; a path seen twice keeps its later counts.
Numstat parse_numstat(std::string_view output);
// The sums over every path of a numstat diff's output; (0, 0) when git failed.
LineCounts numstat_totals(const Result<std::string>& output);

struct NameStatus {
  char status = 0;   // the first letter of git's status ('R' for a rename, whatever its score)
  std::string path;  // the new path of a rename or copy
  bool operator==(const NameStatus&) const = default;
};

// Reads a "-z --name-status" diff, in git's order.
std::vector<NameStatus> parse_name_status(std::string_view output);

// One diff run read two ways: "-z --raw --numstat" prints every file's raw line (":<modes>
// <objects> <status>", then its path or paths), then every file's numstat record. The entries
// are those parse_name_status reads from a "--name-status" run, the counts those parse_numstat
// reads from a "--numstat" run of the same diff.
struct RawNumstat {
  std::vector<NameStatus> entries;
  Numstat counts;
};
RawNumstat parse_raw_numstat(std::string_view output);

struct StatusPaths {
  // Every path git's porcelain status names: staged, unstaged, untracked, and the source of each
  // rename or copy.
  std::set<std::string> paths;
  // In git's order, the paths changed in the work tree only (status " M").
  std::vector<std::string> worktree_modified;
  // In git's order, the files git does not track and does not ignore (status "??").
  std::vector<std::string> untracked;
};

// Reads "status --porcelain -z" output.
StatusPaths parse_status_entries(std::string_view output);
// Runs "status --porcelain -z -uall" in the folder (the runner's read-only form) and reads it;
// git's error on failure.
Result<StatusPaths> git_status_entries(const GitRunner& git, const std::filesystem::path& folder);

}  // namespace lumo::workspace
