// The messages that open a live voice connection: the set-up (model, voice, system instruction,
// tools, transcription, manual activity marks, resumption), its upgrade for a chat's own voice,
// and text turns as client content. Every message is an insertion-ordered JSON object, sent as
// compact text.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::voice::live {

inline constexpr std::string_view kLiveModel = "models/gemini-3.1-flash-live-preview";
inline constexpr std::string_view kLiveModel38 = "models/gemini-3.8-live";

// The whole {"setup": ...} message. `cross_chat` is true for a voice that serves several chats;
// `resumption` goes in unchanged ({} or {"handle": ...}). Built afresh for every socket; a
// cross-chat voice reads its settings ("voice_mega", "voice_super_plus") each time.
nlohmann::ordered_json live_setup_message(std::string_view system_instruction, std::string_view voice_name,
                                          bool cross_chat, std::string_view modality,
                                          nlohmann::ordered_json resumption,
                                          const std::vector<std::string>& language_codes,
                                          const platform::DataFolder& data);

// A chat's own voice runs on the newer model with blocking tools: the model is replaced in place
// and every declaration of the tools gets "behavior": "BLOCKING".
void upgrade_setup_to_live_38(nlohmann::ordered_json& setup);
// {"clientContent": {"turns": [{"role": role, "parts": [{"text": text}]}, ...], "turnComplete":
// turn_complete}} of the given (role, text) turns, the texts as they are; none for no turns.
std::optional<nlohmann::ordered_json> context_turns_message(const std::vector<std::pair<std::string, std::string>>& turns,
                                                            bool turn_complete);

}  // namespace lumo::voice::live
