// Small per-item steps of the request routing: a task as one line with its mark, the words of a
// spoken name worth matching, and the last agent reply of a chat.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

// The task's "title" (or, only when there is no "title", its "content"), trimmed, with " ✓" when
// done and " ← now" while in progress; none when that text is missing, not a string or empty.
std::optional<std::string> task_line_with_mark(const nlohmann::ordered_json& task);

// Whether a spoken word can name a file or symbol: false for the few filler words ("the",
// "file", "named", "function", ...), compared exactly.
bool is_content_word(std::string_view word);

struct LastAgentReply {
  std::string text;  // without its marker lines
  std::uint64_t ts = 0;
  bool operator==(const LastAgentReply&) const = default;
};

// The last line of `tail` that is an object of kind "agent" with a non-negative integer "ts" and a
// string "text"; lines that do not parse (a first line cut short among them) are skipped.
std::optional<LastAgentReply> last_agent_reply_in(std::string_view tail);
// The same over the last 128 KiB of the chat's transcript, whatever its size.
std::optional<LastAgentReply> last_agent_reply(const platform::DataFolder& data, std::string_view folder,
                                               std::string_view sid);

}  // namespace lumo::voice::routing
