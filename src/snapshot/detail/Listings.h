// Reading git's NUL-separated index and tree listings into (mode, id, path) entries, and its
// "status --porcelain=v2 -z" records.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot::detail {

struct IndexEntry {
  std::string mode;
  std::string id;
  std::string path;
};

// "ls-files -s -z": "<mode> <id> <stage>\t<path>".
std::vector<IndexEntry> parse_ls_files(std::string_view output);
// "ls-tree -r -z": "<mode> <type> <id>\t<path>".
std::vector<IndexEntry> parse_ls_tree(std::string_view output);
// By path; a repeated path keeps its last entry.
std::map<std::string, IndexEntry> by_path(const std::vector<IndexEntry>& entries);
// NUL-separated pieces, empty ones dropped.
std::vector<std::string> nul_list(std::string_view output);
// Output of "check-attr -z": (path, attribute, value) triples.
struct AttrTriple {
  std::string path;
  std::string name;
  std::string value;
};
std::vector<AttrTriple> parse_check_attr(std::string_view output);

// One entry of "status --porcelain=v2 -z": an ordinary change ("1"), or an untracked path ("?").
struct StatusEntry {
  char kind = '1';
  char staged = '.';    // the index against HEAD
  char worktree = '.';  // the work tree against the index
  std::string sub;      // "N..." for anything but a submodule
  std::string head_mode, index_mode, head_id, index_id;
  std::string path;
};

// None for anything else (renamed or unmerged entries, or text of another shape). `head` takes
// the commit of the "# branch.oid" header ("(initial)" on a branch without one).
std::optional<std::vector<StatusEntry>> parse_status_v2(std::string_view output, std::optional<std::string>& head);

}  // namespace lumo::snapshot::detail
