// Small per-item steps the live voice, its tools and the request routing share, so each caller
// gets the same results: a history pair as a voice turn, a task as one line with its mark, the
// last agent reply of a chat, the words worth matching, and quoted, clipped texts.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

struct VoiceTurn {
  std::string role;  // "user" or "model"
  std::string text;
  bool operator==(const VoiceTurn&) const = default;
};

// An array of at least two strings: role "model" when the first is exactly "model", else "user",
// and the second as the text; none for anything else.
std::optional<VoiceTurn> history_pair_to_turn(const nlohmann::ordered_json& value);

// The task's "title" (or, only when there is no "title", its "content"), trimmed, with " ✓" when
// done and " ← now" while in progress; none when that text is missing, not a string or empty.
std::optional<std::string> task_line_with_mark(const nlohmann::ordered_json& task);

// Whether a spoken word can name a file or symbol: false for the few filler words ("the",
// "file", "named", "function", ...), compared exactly.
bool is_content_word(std::string_view word);

// Each text cut to 160 characters (the last one "…" when cut) between double quotes, appended.
void quoted_clipped_texts(std::span<const std::string> texts, std::vector<std::string>& out);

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

}  // namespace lumo::harness
