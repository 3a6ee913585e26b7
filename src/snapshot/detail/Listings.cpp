#include "snapshot/detail/Listings.h"

#include "base/Text.h"
#include "workspace/GitReaders.h"

namespace lumo::snapshot::detail {

namespace {

std::vector<IndexEntry> parse_listing(std::string_view output, std::size_t id_field) {
  std::vector<IndexEntry> entries;
  for (std::string_view record : base::split(output, '\0')) {
    if (record.empty()) continue;
    std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    std::vector<std::string_view> fields = base::split(record.substr(0, tab), ' ');
    if (fields.size() <= id_field) continue;
    entries.push_back({std::string(fields[0]), std::string(fields[id_field]), std::string(record.substr(tab + 1))});
  }
  return entries;
}

}  // namespace

std::vector<IndexEntry> parse_ls_files(std::string_view output) { return parse_listing(output, 1); }
std::vector<IndexEntry> parse_ls_tree(std::string_view output) { return parse_listing(output, 2); }

std::map<std::string, IndexEntry> by_path(const std::vector<IndexEntry>& entries) {
  std::map<std::string, IndexEntry> map;
  for (const IndexEntry& e : entries) map[e.path] = e;
  return map;
}

std::vector<std::string> nul_list(std::string_view output) {
  std::vector<std::string> items;
  for (std::string_view piece : workspace::nul_fields(output))
    if (!piece.empty()) items.emplace_back(piece);
  return items;
}

std::vector<AttrTriple> parse_check_attr(std::string_view output) {
  std::vector<AttrTriple> triples;
  std::vector<std::string_view> pieces = base::split(output, '\0');
  for (std::size_t i = 0; i + 2 < pieces.size(); i += 3)
    triples.push_back({std::string(pieces[i]), std::string(pieces[i + 1]), std::string(pieces[i + 2])});
  return triples;
}

}  // namespace lumo::snapshot::detail
