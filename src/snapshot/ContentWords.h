// Which words of a spoken request say something about the chat it is for: short and common words
// are dropped before the request is scored against the chats' names.
#pragma once

#include <string_view>

namespace lumo::snapshot {

// False for a word of fewer than 3 bytes and for the common words ("the", "please", "fix", ...),
// compared exactly: the caller lower-cases the request and splits it into words first.
bool is_content_word(std::string_view word);

}  // namespace lumo::snapshot
