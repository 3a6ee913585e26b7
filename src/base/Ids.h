// Validators for ids that become part of a path, a file name, a ref name or a URL.
#pragma once

#include <string_view>

namespace lumo::base {

// A chat id: 1 to 128 characters of A-Z, a-z, 0-9, "_" and "-" (so UUIDs pass). Anything else,
// including "", ".", "..", separators, NUL and control characters, names no folder.
bool is_valid_chat_id(std::string_view id);

// One of the six agent texts: "claude", "codex", "gemini", "opencode", "cursor", "pi".
bool is_valid_harness_id(std::string_view id);

}  // namespace lumo::base
