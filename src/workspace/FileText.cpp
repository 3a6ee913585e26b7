#include "workspace/FileText.h"

#include "base/Digest.h"
#include "workspace/WorkspacePaths.h"

namespace lumo::workspace {

std::string content_hash(std::string_view bytes) {
  auto digest = base::sha256(bytes);
  return base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

std::vector<TextLine> split_lines_keep_eol(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    std::size_t ending = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    lines.push_back({text.substr(start, end - start), text.substr(end, ending)});
    start = end + ending;
  }
  return lines;
}

std::optional<std::string> line_ending_note(std::string_view earlier, std::string_view later) {
  if (earlier == later) return std::nullopt;
  auto a = split_lines_keep_eol(earlier);
  auto b = split_lines_keep_eol(later);
  if (a.size() != b.size()) return std::nullopt;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].text != b[i].text) return std::nullopt;
  std::string_view from = line_ending_kind(earlier);
  std::string_view to = line_ending_kind(later);
  if (from == to) return std::string("Line endings changed");
  return "Line endings changed (" + std::string(from) + " \u2192 " + std::string(to) + ")";
}

}  // namespace lumo::workspace
