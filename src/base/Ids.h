// Validators for ids that become part of a path, a file name, a ref name, a URL or a command line.
#pragma once

#include <string_view>

namespace lumo::base {

// A chat id: 1 to 128 characters of A-Z, a-z, 0-9, "_" and "-" (so UUIDs pass). Anything else,
// including "", ".", "..", separators, NUL and control characters, names no folder.
bool is_valid_chat_id(std::string_view id);

// An agent's own session id, which a chat keeps to continue that session: a chat id's characters
// that do not begin with "-", so that on an agent's command line it is never read as an option.
bool is_valid_agent_session_id(std::string_view id);

}  // namespace lumo::base
