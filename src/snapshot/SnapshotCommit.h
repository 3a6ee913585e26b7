// The snapshot commit as a format: a commit no branch names, whose tree is the folder's files,
// whose first parent is HEAD, and whose message ends in a paragraph of "Lumo-Snapshot" trailers
// saying what the snapshot can't hold exactly. Long lists (filtered files, files to leave alone,
// the user's unmerged and staged index entries, line-ending edits) live as blobs in a second,
// parentless "lumo snapshot lists" commit with fixed dates. The readers here read it back; the
// writers' pieces (list blobs, the Eol-Edits value) are used by taking a snapshot.
#pragma once

#include "base/Result.h"
#include "snapshot/SnapshotGit.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

inline constexpr std::string_view kSpotlightRootRef = "refs/lumo-spotlight/root";
inline constexpr std::string_view kListsCommitMessage = "lumo snapshot lists";
inline constexpr std::string_view kListsCommitDate = "1000000000 +0000";
// An Eol-Edits value longer than this moves into the "eol" list.
inline constexpr std::size_t kEolEditsTrailerLimit = 4096;

struct SnapshotScope {
  bool exact = false;
  std::optional<std::string> scope;  // the folder below the top, "src/"
};

// One entry of the user's index: "<mode> <id> <stage>\t<path>".
struct IndexRecord {
  std::string mode;
  std::string id;
  std::string stage;
  std::string path;
  bool operator==(const IndexRecord&) const = default;
};

struct SnapshotLists {
  std::map<std::string, std::string> filtered;   // path -> filter driver
  std::map<std::string, std::string> hands_off;  // path -> salted fingerprint ("" when unknown)
  std::vector<IndexRecord> unmerged;
  std::vector<IndexRecord> staged;
};

// The text of a commit (git "cat-file" "commit"), read before anything else uses the id; an id
// that looks like an option is refused, as plain rev-parse of git 2.39 takes no "--end-of-options".
Result<std::string> snapshot_commit_text(const workspace::GitRunner& git, const std::filesystem::path& folder,
                                         std::string_view commit);
SnapshotScope parse_snapshot_scope(std::string_view commit_text);
// The value of the commit's first header line with the key ("tree", "parent"): what rev-parse
// gives for "<commit>^{tree}" and "<commit>^1"; none when the commit has no such line.
std::optional<std::string> commit_header(std::string_view commit_text, std::string_view key);
// Whether the commit is an exact snapshot; false for any failure.
bool read_snapshot_scope(const GitRunner& git, const std::filesystem::path& folder, std::string_view commit);
// What a restore of the snapshot into a folder with `prefix` covers, or why it doesn't fit.
Result<std::string> describe_snapshot(std::string_view prefix, std::string_view commit_text);
Result<SnapshotLists> read_snapshot_trailers(const GitRunner& git, const std::filesystem::path& folder,
                                             std::string_view commit);
Result<SnapshotLists> parse_snapshot_trailers(const GitRunner& git, const std::filesystem::path& folder,
                                              std::string_view commit, std::string_view commit_text);
Result<std::string> read_snapshot_list(const GitRunner& git, const std::filesystem::path& folder,
                                       std::string_view commit, std::string_view name);
// "<value>\0<path>\0" pairs as a map from path to value; a repeated path keeps its last value.
std::map<std::string, std::string> parse_list_pairs(std::string_view list);
std::optional<IndexRecord> parse_index_record(std::string_view piece);
// The snapshot's line-ending edits; none when the commit has none or can't be read.
std::optional<std::vector<std::string>> read_snapshot_commit(const GitRunner& git, const std::filesystem::path& folder,
                                                             std::string_view commit);
// "<path> can't be put back exactly, so Lumo left it as it is" and the like; none for no paths.
std::optional<std::string> describe_inexact_files(const std::vector<std::string>& paths);
// Deletes "refs/lumo-spotlight/root" and the Spotlight state file; failures are ignored.
void delete_spotlight_root_ref(const GitRunner& git, const std::filesystem::path& folder,
                               const std::filesystem::path& state_file);

// The writers' pieces.
std::optional<std::string> eol_edits_value(const std::vector<std::string>& paths);
std::string pairs_blob(const std::map<std::string, std::string>& pairs);
std::string records_blob(const std::vector<IndexRecord>& records);
std::string paths_blob(const std::vector<std::string>& paths);

}  // namespace lumo::snapshot
