// A chat voice's conversation kept with the chat in "voice-history.json" (its last 300 lines and
// the screenshots among them), so that a voice that reconnects or starts again later is given
// the conversation back.
//
// The file is JSON lines. Its first line is the whole history as one object {"lines": [[role,
// text], ...], "images": [[position, path], ...]} (a file written before appending began is that
// line alone); each later line adds a conversation line ([role, text]) or gives the screenshots
// anew ({"images": [...]}, positions counted from the file's first line). A voice writes the
// whole object once when it first saves, then appends, and writes it whole again when the file
// has grown well past the 300 lines a load keeps.
#pragma once

#include "platform/Forward.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {

inline constexpr std::string_view kVoiceHistoryFile = "voice-history.json";
inline constexpr std::size_t kVoiceHistoryLines = 300;

struct VoiceTurn {
  std::string role;  // "user" or "model"
  std::string text;
  bool operator==(const VoiceTurn&) const = default;
};

// One conversation line of the file, an array of at least two strings: role "model" when the
// first is exactly "model", else "user", and the second as the text; none for anything else.
std::optional<VoiceTurn> history_pair_to_turn(const nlohmann::ordered_json& value);

// Hands the voice's conversation lines not yet saved, and its screenshots when they changed, to
// the chat's history writer (made by the first call, which writes the last 300 lines whole). The
// writer works on a thread of its own: this never waits for the disk. Nothing for the
// cross-chat voice; a failed write makes the next call write the file whole again.
void save_voice_history(const VoiceContext& context, const platform::DataFolder& data);

enum class SyncWait { No, Yes };

// Flushes the chat voice's history file to the disk (at a turn's end: without waiting; when its
// connection ends: waiting, so that a voice that starts next reads all of it). Nothing when the
// voice has saved nothing.
void sync_voice_history(const VoiceContext& context, SyncWait wait);

struct StoredVoiceHistory {
  std::vector<ConversationLine> lines;
  std::vector<VoiceScreenshot> screenshots;
};

// The chat's saved conversation: the last 300 of its lines, each [role, text] pair a line
// ("model" for the voice's own, any other role the user's), and the screenshots among them, moved
// down by the lines left out; elements and file lines of another shape (a line torn by a crash)
// are skipped. Empty when the file is missing or unreadable.
StoredVoiceHistory load_voice_history(const platform::DataFolder& data, std::string_view folder,
                                      std::string_view sid);

// The compact text of the history file's whole object for these lines and screenshots: the last
// 300 lines, and the screenshots whose position is still among them, moved down by the lines left
// out.
std::string voice_history_json(const std::vector<ConversationLine>& lines,
                               const std::vector<VoiceScreenshot>& screenshots);

}  // namespace lumo::voice::live
