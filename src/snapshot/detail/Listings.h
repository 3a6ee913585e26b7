// Reading git's NUL-separated index and tree listings into (mode, id, path) entries.
#pragma once

#include <map>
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

}  // namespace lumo::snapshot::detail
