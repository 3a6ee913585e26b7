// The one-line title and kind word of a tool card, made from a Claude Code tool call's name and
// input, and the small text helpers the card lines share with the turn's event mapping.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace lumo::harness {

struct ToolLine {
  std::string title;
  std::string kind;
  bool operator==(const ToolLine&) const = default;
};

// Title and kind for Claude Code's tools by name (exact case); any other tool gets its input as
// compact JSON and its name in lower case, and "mcp__" tools the part after the last "__".
ToolLine tool_activity_line(std::string_view name, const nlohmann::ordered_json& input, std::string_view folder);

// The path after `folder` without leading separators, when the path begins with the folder
// (byte for byte) and something follows; the path unchanged otherwise.
std::string relative_to_folder(std::string_view path, std::string_view folder);

// The first line, trimmed, cut to 300 characters (299 and "…" when longer).
std::string first_line_cut(std::string_view text);
// The first line that is not empty once trimmed and rid of leading "#"s, cut to 120 characters;
// "the plan" when there is none.
std::string first_nonempty_line(std::string_view text);

}  // namespace lumo::harness
