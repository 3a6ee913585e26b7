// Small collection steps of the voice state: the voice names a new voice should not take, a chat's
// stored voice history read back as conversation lines and image pairs, and the "Project names"
// paragraph of the voice instruction.
#pragma once

#include "voice/live/GeminiSession.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::voice::live {

// The prebuilt voice of each open voice, in list order (repeats kept).
std::vector<std::string> live_voice_names(const std::vector<VoiceEntry>& voices);

// A recent chat as the voice start lists it: its id, its stored voice, and its last activity (or,
// without one, its last update).
struct RecentChatVoice {
  std::string sid;
  std::optional<std::string> voice;
  std::uint64_t time_ms = 0;
};
// The voices of the 10 most recently active chats other than `own_sid` (newest first, equal times
// in the given order), leaving out chats without one.
std::vector<std::string> recent_voice_names(std::vector<RecentChatVoice> chats, const std::optional<std::string>& own_sid);

// The stored history's "lines" ([role, text] pairs) as conversation lines; elements that are no
// such pair are skipped.
std::vector<ConversationLine> stored_history_turns(const nlohmann::ordered_json& history);
// The stored history's "images" ([line index, text] pairs); elements whose first member is no
// non-negative integer, or whose second is no text, are skipped.
std::vector<std::pair<std::uint64_t, std::string>> stored_history_images(const nlohmann::ordered_json& history);

// The "Project names" paragraph of the voice instruction, beginning with two line feeds.
std::string project_names_note(std::string_view workspace, const std::vector<std::string>& changed_files);

}  // namespace lumo::voice::live
