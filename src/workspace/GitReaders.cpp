/*
 * Splits git's NUL-separated diff and status output into paths, status letters and line counts.
 * The parsers walk the fields by position, since a rename or copy spreads one record over several
 * fields and a wrong step would turn a path into a record. They work only on the text they are
 * given; git_status_entries is the one function here that starts git. Malformed or cut-short
 * output gives fewer results, not an error.
 */
#include "workspace/GitReaders.h"

#include "base/Text.h"
#include "platform/PathText.h"
#include "workspace/detail/TextParts.h"

#include <algorithm>
#include <limits>

namespace lumo::workspace {

// The views borrow from the caller's buffer, which must outlive them. For example "a\0\0b" gives
// "a", "" and "b", while "a\0" gives just "a".
std::vector<std::string_view> nul_fields(std::string_view output) {
  std::vector<std::string_view> fields;
  while (!output.empty()) {
    std::size_t end = output.find('\0');
    if (end == std::string_view::npos) {
      fields.push_back(output);
      break;
    }
    fields.push_back(output.substr(0, end));
    output.remove_prefix(end + 1);
  }
  return fields;
}

GitArgv git_diff_prefix() {
  return {"-c",     "diff.relative=false", "-c",           "diff.orderFile=" + std::string(platform::null_device()),
          "diff",   "--no-ext-diff",       "--no-textconv", "-z"};
}

Numstat parse_numstat(std::string_view output) {
  Numstat result;
  std::vector<std::string_view> fields = nul_fields(output);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view field = fields[i];
    std::size_t first = field.find('\t');
    if (first == std::string_view::npos) continue;
    std::size_t second = field.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    LineCounts counts{base::parse_unsigned_decimal(field.substr(0, first)).value_or(0),
                      base::parse_unsigned_decimal(field.substr(first + 1, second - first - 1)).value_or(0)};
    // Everything after the second tab is the path, so a path that holds tabs stays whole.
    // "3\t1\tsrc/a.cpp" gives 3 added, 1 removed and src/a.cpp.
    std::string_view path = field.substr(second + 1);
    if (path.empty()) {
      // A rename or copy: the source and the destination follow as fields of their own.
      if (i + 2 >= fields.size()) break;
      path = fields[i + 2];
      // For the fields "5\t2\t", "old.c", "new.c" the counts go to new.c; stepping over both names
      // keeps the loop from reading them as records.
      i += 2;
    }
    result[std::string(path)] = counts;
  }
  return result;
}

LineCounts numstat_totals(const Result<std::string>& output) {
  LineCounts total;
  if (!output) return total;
  for (const auto& [path, counts] : parse_numstat(*output)) {
    // Counts come from git's text; saturate rather than wrap.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // The test subtracts from the limit because the sum itself could already have wrapped.
    total.added = counts.added > kMax - total.added ? kMax : total.added + counts.added;
    total.removed = counts.removed > kMax - total.removed ? kMax : total.removed + counts.removed;
  }
  return total;
}

std::vector<NameStatus> parse_name_status(std::string_view output) {
  std::vector<NameStatus> result;
  std::vector<std::string_view> fields = nul_fields(output);
  std::size_t i = 0;
  while (i < fields.size()) {
    std::string_view status = fields[i++];
    if (status.empty()) continue;
    char letter = status[0];
    // From the fields "R100", "old.c", "new.c" this keeps 'R' and new.c.
    if (letter == 'C' || letter == 'R') ++i;  // the source path
    if (i >= fields.size()) break;
    result.push_back({letter, std::string(fields[i++])});
  }
  return result;
}

RawNumstat parse_raw_numstat(std::string_view output) {
  RawNumstat result;
  std::size_t at = 0;
  // Reads the NUL-terminated field at `at` and moves past it; false at the end.
  auto next_field = [&](std::string_view& field) {
    if (at >= output.size()) return false;
    std::size_t end = output.find('\0', at);
    if (end == std::string_view::npos) end = output.size();
    field = output.substr(at, end - at);
    // After a last field without its NUL this lands one past the end of the output, so the numstat
    // step below clamps it: substr throws on a start beyond the size.
    at = end + 1;
    return true;
  };
  // The raw lines come first; the first field that is not one starts the numstat records. Paths
  // are taken by position, so a path that begins with ":" is never read as a raw line.
  while (at < output.size() && output[at] == ':') {
    std::string_view header;
    next_field(header);
    std::size_t space = header.rfind(' ');
    std::string_view status = space == std::string_view::npos ? std::string_view() : header.substr(space + 1);
    if (status.empty()) continue;
    std::string_view path;
    if ((status[0] == 'C' || status[0] == 'R') && !next_field(path)) break;  // the source
    if (!next_field(path)) break;
    result.entries.push_back({status[0], std::string(path)});
  }
  result.counts = parse_numstat(output.substr(std::min(at, output.size())));
  return result;
}

StatusPaths parse_status_entries(std::string_view output) {
  StatusPaths result;
  std::vector<std::string_view> fields = nul_fields(output);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view field = fields[i];
    if (field.size() < 4) continue;
    std::string_view status = field.substr(0, 2);
    std::string path(field.substr(3));
    if (status == " M") result.worktree_modified.push_back(path);
    if (status == "??") result.untracked.push_back(path);
    result.paths.insert(std::move(path));
    // The status views the output, not the path that was just moved away, so it is still valid
    // here.
    bool moved = status[0] == 'C' || status[0] == 'R' || status[1] == 'C' || status[1] == 'R';
    // Here the new path comes first and its source second, the reverse of the diff formats. Taking
    // the source now keeps it from being read as an entry of its own.
    if (moved && i + 1 < fields.size()) result.paths.insert(std::string(fields[++i]));
  }
  return result;
}

Result<StatusPaths> git_status_entries(const GitRunner& git, const std::filesystem::path& folder) {
  std::string output = TRY(git.read_only().run_git_bytes(
      folder, {"-c", "diff.orderFile=" + std::string(platform::null_device()), "status", "--porcelain", "-z", "-uall"}));
  return parse_status_entries(output);
}

}  // namespace lumo::workspace
