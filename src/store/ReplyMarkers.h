// The marker lines an agent ends its replies with, meant for the system rather than the user:
// "LUMO-SAY" (what the voice speaks), "LUMO-PROJECT" (a line on the project), "LUMO-ABOUT" (what
// the chat is about) and the memory block "LUMO-MEMORY" ... "LUMO-END".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::store {

// The value of a marker line "<marker>: <value>" (possibly empty): backticks, asterisks and white
// space around the marker word and the value are allowed, so "**LUMO-SAY:** Done." and
// "`LUMO-SAY`: Done." both give "Done."; the word itself must match byte for byte.
std::optional<std::string> match_marker_line(std::string_view line, std::string_view marker);

struct ParsedReply {
  std::string text;                  // the reply without marker lines and memory blocks
  std::optional<std::string> about;  // the last non-empty "LUMO-ABOUT", cut to 200 characters
};
// Takes the marker lines and memory blocks out of a reply; trailing white space goes too.
ParsedReply parse_reply_markers(std::string_view reply);

// The first memory block's lines, trimmed as a whole; nullopt when there is none or it is empty.
std::optional<std::string> extract_memory_blocks(std::string_view reply);

}  // namespace lumo::store
