// The background a new voice connection starts from: the context lines of a voice (what its
// chat's project is, the chat's memory or last messages, the voice's own lines) and the one
// clientContent message of the conversation so far, with the screenshots the voice was shown.
#pragma once

#include "platform/Forward.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {

// Records one line of a voice's conversation (trimmed; a blank one is left out) and saves it with
// the chat.
using RecordConversationLine = std::function<void(const VoiceContext&, std::string_view role, std::string_view text)>;

// The context lines of a voice: for a chat's voice, the project note it started from, then its
// memory (with the last two transcript messages while the voice has no line of its own yet), then
// its own lines; for the cross-chat voice its own lines alone. A context note waiting in
// `pending_context` is first recorded as a "user" line through `record_line`. Missing files leave
// their block out.
std::vector<ConversationLine> chat_memory_context(const VoiceContext& context, const platform::DataFolder& data,
                                                  const RecordConversationLine& record_line);

// A screenshot as the live model gets it: its type, its position among the voice's own lines and
// its bytes in base64.
struct ScreenshotImage {
  std::string mime_type;
  std::uint64_t position = 0;
  std::string data;
};

// The conversation so far as one {"clientContent": {"turns": [...], "turnComplete": false}}
// message: the lines before the last `own_count` as context turns of their own, then the voice's
// own lines as text turns cut at each screenshot's position, each screenshot a turn of its own.
// None when `lines` is empty.
std::optional<nlohmann::ordered_json> conversation_so_far(const std::vector<ConversationLine>& lines,
                                                          std::size_t own_count,
                                                          const std::vector<ScreenshotImage>& screenshots);

}  // namespace lumo::voice::live
