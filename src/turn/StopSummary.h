// What the live voice says about a stopped chat: one sentence naming the chat and what its agent
// had changed, wrapped as an instruction for the voice model and handed to the chat's voice.
#pragma once

#include "platform/Forward.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

class VoiceRelay;

// "{label} is stopped, and it had not changed any files yet", or the changed files: all of them up
// to three, else their number and the first three. No final full stop: callers embed it.
std::string stopped_summary(std::string_view label, const std::vector<std::string>& names);

// The sentence about a stop: the summary, or that the turn had already finished; followed by the
// note on queued requests the stop put back into the message box.
std::string stop_sentence(std::string_view label, const std::vector<std::string>& names, bool already_finished,
                          const std::vector<std::string>& unsent);

// The sentence as an instruction for the voice model. In the one-voice mode (`voice_mega`) it keeps
// the chat's name and speaks the turn's reply language, or the user's language when none is set.
std::string stop_relay_text(std::string_view sentence, bool voice_mega, const std::optional<std::string>& language);

// Hands the instruction to the chat's voice as a spoken relay.
void relay_stop_summary(const platform::DataFolder& data, VoiceRelay& voice, std::string_view folder,
                        std::string_view sid, std::string_view sentence, bool voice_mega,
                        const std::optional<std::string>& language);

}  // namespace lumo::turn
