// Which chats a text mentions by name: a plain match of the chat names' workspace parts against
// the text's words, allowing one slip of a character in the longer names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

// The names among `names` (each "<project>/<workspace>", perhaps "#<n>" after it) whose workspace
// part the text mentions as a word of four or more characters (one character's slip allowed from
// five), each once, in the names' order. "root", "main" and "default" never count.
std::vector<std::string> chats_named_in_text(std::string_view text, const std::vector<std::string>& names);

}  // namespace lumo::voice::routing
