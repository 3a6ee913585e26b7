// A chat voice's conversation kept with the chat in "voice-history.json" (its last 300 lines and
// the screenshots among them), so that a voice that reconnects or starts again later is given
// the conversation back.
#pragma once

#include "platform/Forward.h"
#include "voice/live/VoiceContext.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {

inline constexpr std::string_view kVoiceHistoryFile = "voice-history.json";
inline constexpr std::size_t kVoiceHistoryLines = 300;

// Writes the voice's conversation lines (the last 300) and its screenshots that point into them
// (positions counted from the first kept line) to the chat's "voice-history.json", replacing the
// file whole. Nothing for the cross-chat voice; a failed write keeps the old file.
void save_voice_history(const VoiceContext& context, const platform::DataFolder& data);

struct StoredVoiceHistory {
  std::vector<ConversationLine> lines;
  std::vector<VoiceScreenshot> screenshots;
};

// The chat's saved conversation: each [role, text] pair a line ("model" for the voice's own, any
// other role the user's), each [position, path] pair a screenshot; elements of another shape are
// skipped. Empty when the file is missing, unreadable or not a JSON object.
StoredVoiceHistory load_voice_history(const platform::DataFolder& data, std::string_view folder,
                                      std::string_view sid);

// The compact text of the history file for these lines and screenshots: the last 300 lines, and
// the screenshots whose position is still among them, moved down by the lines left out.
std::string voice_history_json(const std::vector<ConversationLine>& lines,
                               const std::vector<VoiceScreenshot>& screenshots);

}  // namespace lumo::voice::live
