/*
 * Turns git's NUL-separated output into entries that own their strings, so they don't depend on
 * the buffer they were read from. The two listing readers share one parser and skip a record they
 * can't make out. The status reader instead gives up on the whole output at such a record, so its
 * caller never takes part of a status for all of it.
 */
#include "snapshot/detail/Listings.h"

#include "base/Text.h"
#include "workspace/GitReaders.h"

namespace lumo::snapshot::detail {

namespace {

std::vector<IndexEntry> parse_listing(std::string_view output, std::size_t id_field) {
  std::vector<IndexEntry> entries;
  for (std::string_view record : base::split(output, '\0')) {
    if (record.empty()) continue;
    // Cutting at the first tab before splitting on spaces keeps spaces, and later tabs, in the
    // path.
    std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    std::vector<std::string_view> fields = base::split(record.substr(0, tab), ' ');
    if (fields.size() <= id_field) continue;
    entries.push_back({std::string(fields[0]), std::string(fields[id_field]), std::string(record.substr(tab + 1))});
  }
  return entries;
}

}  // namespace

// The stage is not kept, so an unmerged path gives several entries with the same path.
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
  // Empty pieces stay in, since dropping one would shift every later triple. An incomplete end is
  // ignored: with 4 pieces, i = 3 fails 5 < 4.
  for (std::size_t i = 0; i + 2 < pieces.size(); i += 3)
    triples.push_back({std::string(pieces[i]), std::string(pieces[i + 1]), std::string(pieces[i + 2])});
  return triples;
}

std::optional<std::vector<StatusEntry>> parse_status_v2(std::string_view output, std::optional<std::string>& head) {
  std::vector<StatusEntry> entries;
  for (std::string_view record : base::split(output, '\0')) {
    if (record.empty()) continue;
    if (record[0] == '#') {
      // `head` keeps the caller's value when this header is absent, and may already be set when a
      // later record makes the result none.
      if (record.starts_with("# branch.oid ")) head = std::string(record.substr(13));
      continue;
    }
    StatusEntry e;
    e.kind = record[0];
    if (e.kind == '?' && record.size() > 2 && record[1] == ' ') {
      e.path = std::string(record.substr(2));
      entries.push_back(std::move(e));
      continue;
    }
    // An untracked record too short to hold a path ends here too.
    if (e.kind != '1') return std::nullopt;
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // Exactly eight fields end in a space; what follows is the path, so "a b.txt" stays whole.
    for (int n = 0; n < 8; ++n) {
      const std::size_t space = record.find(' ', at);
      if (space == std::string_view::npos) return std::nullopt;
      fields.push_back(record.substr(at, space - at));
      at = space + 1;
    }
    if (fields[1].size() != 2) return std::nullopt;
    e.staged = fields[1][0];
    e.worktree = fields[1][1];
    e.sub = std::string(fields[2]);
    e.head_mode = std::string(fields[3]);
    e.index_mode = std::string(fields[4]);
    e.head_id = std::string(fields[6]);
    e.index_id = std::string(fields[7]);
    e.path = std::string(record.substr(at));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace lumo::snapshot::detail
