#include "workspace/FileSave.h"

#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "workspace/FileText.h"
#include "workspace/WorkspacePaths.h"
#include "workspace/detail/FileBytes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace lumo::workspace {

namespace {

// The longest-common-subsequence table is built only up to this many (old × new) middle lines.
constexpr std::uint64_t kMatchLimit = 4'000'000;

// What a new line stands for in the old file.
struct Pairing {
  enum Kind { Added, Matched, Paired } kind = Added;
  std::size_t old = 0;
};

// The most common ending of the old lines; on a tie LF wins over CRLF, and CR over both.
std::string_view dominant_ending(const std::vector<TextLine>& lines) {
  std::size_t crlf = 0, lf = 0, cr = 0;
  for (const TextLine& line : lines) {
    if (line.ending == "\r\n")
      ++crlf;
    else if (line.ending == "\n")
      ++lf;
    else if (line.ending == "\r")
      ++cr;
  }
  std::string_view best = "\r\n";
  std::size_t most = crlf;
  if (lf >= most) {
    best = "\n";
    most = lf;
  }
  if (cr >= most) best = "\r";
  return best;
}

// Pairs each new line with the old line it matches (same text) or replaces, or marks it added:
// equal lines at both ends first, then the middle by a longest common subsequence, or by position
// when the middle is too large for the table.
std::vector<Pairing> pair_lines(const std::vector<std::string_view>& old_lines,
                                const std::vector<std::string_view>& new_lines) {
  const std::size_t n_old = old_lines.size();
  const std::size_t n_new = new_lines.size();
  std::vector<Pairing> pairs(n_new);
  std::size_t prefix = 0;
  while (prefix < n_old && prefix < n_new && old_lines[prefix] == new_lines[prefix]) {
    pairs[prefix] = {Pairing::Matched, prefix};
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < n_old - prefix && suffix < n_new - prefix &&
         old_lines[n_old - 1 - suffix] == new_lines[n_new - 1 - suffix]) {
    pairs[n_new - 1 - suffix] = {Pairing::Matched, n_old - 1 - suffix};
    ++suffix;
  }
  const std::size_t n = n_old - prefix - suffix;
  const std::size_t m = n_new - prefix - suffix;
  auto old_at = [&](std::size_t i) { return old_lines[prefix + i]; };
  auto new_at = [&](std::size_t j) { return new_lines[prefix + j]; };

  if (static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(m) > kMatchLimit) {
    for (std::size_t j = 0; j < m; ++j) {
      if (j >= n)
        pairs[prefix + j] = {Pairing::Added, 0};
      else
        pairs[prefix + j] = {old_at(j) == new_at(j) ? Pairing::Matched : Pairing::Paired, prefix + j};
    }
    return pairs;
  }

  // table[i][j]: the longest common subsequence of the old middle from i and the new from j.
  const std::size_t width = m + 1;
  std::vector<std::uint32_t> table((n + 1) * width, 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = old_at(i) == new_at(j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));

  std::size_t i = 0, j = 0, k = 0;  // k: the first old line not paired yet
  while (j < m) {
    if (i < n && old_at(i) == new_at(j)) {
      pairs[prefix + j] = {Pairing::Matched, prefix + i};
      ++i;
      ++j;
      k = i;
    } else if (i < n && at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      if (k < i) {
        pairs[prefix + j] = {Pairing::Paired, prefix + k};
        ++k;
      } else {
        pairs[prefix + j] = {Pairing::Added, 0};
      }
      ++j;
    }
  }
  return pairs;
}

}  // namespace

std::string text_with_kept_line_endings(std::string_view old, std::string_view text) {
  const std::vector<TextLine> old_lines = split_lines_keep_eol(old);
  if (std::ranges::none_of(old_lines, [](const TextLine& line) { return !line.ending.empty(); }))
    return std::string(text);
  const std::string_view dominant = dominant_ending(old_lines);
  const std::vector<TextLine> new_lines = split_lines_keep_eol(text);

  // Old lines compare by their text decoded as UTF-8 (invalid bytes as U+FFFD).
  std::vector<std::string> decoded;
  std::vector<std::string_view> old_texts;
  old_texts.reserve(old_lines.size());
  const bool valid = base::is_valid_utf8(old);
  if (!valid) decoded.reserve(old_lines.size());
  for (const TextLine& line : old_lines) {
    if (valid) {
      old_texts.push_back(line.text);
    } else {
      decoded.push_back(base::to_valid_utf8(line.text));
      old_texts.push_back(decoded.back());
    }
  }
  std::vector<std::string_view> new_texts;
  new_texts.reserve(new_lines.size());
  for (const TextLine& line : new_lines)
    new_texts.push_back(line.text);

  const std::vector<Pairing> pairs = pair_lines(old_texts, new_texts);
  std::string out;
  out.reserve(text.size() + new_lines.size());
  for (std::size_t j = 0; j < new_lines.size(); ++j) {
    const Pairing& pair = pairs[j];
    out += pair.kind == Pairing::Matched ? old_lines[pair.old].text : new_lines[j].text;
    if (new_lines[j].ending.empty()) continue;
    bool has_old = pair.kind != Pairing::Added && !old_lines[pair.old].ending.empty();
    out += has_old ? old_lines[pair.old].ending : dominant;
  }
  return out;
}

Result<std::string> save_workspace_file(UserEditTable& edits, const records::Workspace& workspace,
                                        std::string_view path, std::string_view text,
                                        std::optional<std::string_view> expected_hash, base::Clock& clock,
                                        base::Logger& log) {
  const std::filesystem::path resolved = TRY(editable_workspace_path(workspace.directory, path));
  std::filesystem::path target = resolved;
  auto kind = detail::disk_kind(resolved);
  std::optional<std::string> old;
  if (kind && *kind == detail::DiskKind::File) {
    // Write through a link to the file it names, checked again just before the write: a link
    // swapped in since workspace_path looked must not lead the save out of the workspace.
    const std::filesystem::path folder = TRY(canonical_workspace_folder(workspace.directory));
    target = TRY(resolve_inside(folder, resolved));
    TRY(refuse_git_folder(folder, target, path));
    if (auto bytes = detail::read_bounded(target, std::numeric_limits<std::uint64_t>::max() - 1, clock))
      old = *bytes;
  }
  if (expected_hash && (!old || content_hash(*old) != *expected_hash)) return Error("changed-on-disk");
  if (kind && *kind == detail::DiskKind::Folder) return Error(std::string(path) + " is a folder");
  if (kind && *kind == detail::DiskKind::Other) return Error(std::string(path) + " isn't a regular file");

  std::string bytes = old ? text_with_kept_line_endings(*old, text) : std::string(text);
  std::string hash = content_hash(bytes);
  auto written = platform::write_file_atomic(target, std::move(bytes), platform::WriteAccess::KeepTarget,
                                             platform::Durability::Synced, clock, log);
  if (!written)
    return written.error().with_message("save " + std::string(path) + ": " +
                                        detail::system_text(written.error()));
  edits.record_user_file_edit(workspace.directory, "edited " + std::string(path));
  return hash;
}

}  // namespace lumo::workspace
