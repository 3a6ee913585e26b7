/*
 * Sorts a reply's lines into text for the user and markers for the system. match_marker_line is
 * the shared test for a marker with a colon, and is_bare_end the one for a closing line without
 * it. parse_reply_markers and extract_memory_blocks each walk the whole reply on their own, one to
 * drop the memory blocks and the other to keep the first.
 */
#include "store/ReplyMarkers.h"

#include "base/Text.h"

#include <vector>

namespace lumo::store {

namespace {

constexpr std::size_t kAboutLength = 200;

bool is_decoration(char c) {
  return c == '`' || c == '*';
}

std::string_view strip_decoration_start(std::string_view text) {
  while (!text.empty() && is_decoration(text.front()))
    text.remove_prefix(1);
  return text;
}

std::string_view strip_decoration_end(std::string_view text) {
  while (!text.empty() && is_decoration(text.back()))
    text.remove_suffix(1);
  return text;
}

// Lines as the marker rules take them: cut at line feeds, a carriage return at a line's end
// dropped, and no further line after a final line feed.
bool is_bare_end(std::string_view line) {
  const std::string_view t = base::trim(strip_decoration_end(strip_decoration_start(base::trim(line))));
  return t == "LUMO-END";
}

}  // namespace

std::optional<std::string> match_marker_line(std::string_view line, std::string_view marker) {
  std::string_view rest = base::trim_start(strip_decoration_start(base::trim(line)));
  if (!rest.starts_with(marker)) return std::nullopt;
  // Decoration may close between the word and its colon, as in "`LUMO-SAY`: Done.". Requiring the
  // colon next keeps a longer word such as "LUMO-SAYING: x" from matching.
  rest = base::trim_start(strip_decoration_start(rest.substr(marker.size())));
  if (!rest.starts_with(':')) return std::nullopt;
  // For "**LUMO-SAY:** Done." the text after the colon is "** Done.", which becomes " Done." here
  // and "Done." after the last trim.
  std::string_view value = strip_decoration_start(base::trim(rest.substr(1)));
  value = base::trim(strip_decoration_end(value));
  // A marker without a value gives an empty string, not nullopt, so callers can tell it from an
  // ordinary line.
  return std::string(value);
}

ParsedReply parse_reply_markers(std::string_view reply) {
  ParsedReply parsed;
  std::string kept;
  bool first = true;
  bool in_block = false;
  for (std::string_view line : base::split_lines(reply)) {
    if (in_block) {
      if (match_marker_line(line, "LUMO-END") || is_bare_end(line)) in_block = false;
      continue;
    }
    if (match_marker_line(line, "LUMO-MEMORY")) {
      in_block = true;
      continue;
    }
    if (auto about = match_marker_line(line, "LUMO-ABOUT")) {
      // An empty value leaves an earlier one standing; the line is dropped either way.
      if (!about->empty()) parsed.about = base::truncate_ellipsis(*about, kAboutLength);
      continue;
    }
    if (match_marker_line(line, "LUMO-SAY") || match_marker_line(line, "LUMO-PROJECT")) continue;
    // A flag rather than kept.empty(), so an empty first line still counts: "\nHi" stays "\nHi".
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  parsed.text = std::string(base::trim_end(kept));
  return parsed;
}

std::optional<std::string> extract_memory_blocks(std::string_view reply) {
  std::string collected;
  bool in_block = false;
  bool any = false;
  auto collect = [&](std::string_view line) {
    if (any) collected += '\n';
    collected += line;
    any = true;
  };
  for (std::string_view line : base::split_lines(reply)) {
    if (!in_block) {
      if (auto value = match_marker_line(line, "LUMO-MEMORY")) {
        in_block = true;
        // Text on the marker line itself opens the block: "LUMO-MEMORY: a" followed by "b"
        // collects "a\nb".
        if (!value->empty()) collect(*value);
      }
      continue;
    }
    // A block without its end line also stops at the next of these markers, or else runs to the
    // reply's end.
    if (is_bare_end(line) || match_marker_line(line, "LUMO-ABOUT") || match_marker_line(line, "LUMO-MEMORY"))
      break;
    collect(line);
  }
  const std::string_view trimmed = base::trim(collected);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace lumo::store
