// The small pieces that the previews, the diffs and the saving of workspace files share: the short
// hash that tells whether a file changed since the editor read it, a text's lines with their own
// endings, and the note shown when two versions differ only in their line endings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::workspace {

// The first 8 bytes of the SHA-256 digest as 16 lower-case hexadecimal digits.
std::string content_hash(std::string_view bytes);

struct TextLine {
  std::string_view text;    // without its ending
  std::string_view ending;  // "\r\n", "\n", "\r" or empty (the last line only)
};

// A line ends at "\r\n", at "\n", or at a "\r" not followed by "\n"; a last piece without an
// ending is a line; an empty text has no lines, and a text that ends with an ending has no empty
// last line. The views point into `text`.
std::vector<TextLine> split_lines_keep_eol(std::string_view text);

// None when the texts are identical or differ in more than their line endings; otherwise "Line
// endings changed (<earlier kind> → <later kind>)", or "Line endings changed" when both are of one
// kind (line_ending_kind, WorkspacePaths.h).
std::optional<std::string> line_ending_note(std::string_view earlier, std::string_view later);

}  // namespace lumo::workspace
