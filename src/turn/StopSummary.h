// What the live voice says about a stopped chat: the files its current turn changed and its last
// spoken line, read from the chat's events; one sentence naming the chat and what its agent had
// changed, wrapped as an instruction for the voice model and handed to the chat's voice.
#pragma once

#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

class VoiceRelay;

struct TurnSummary {
  std::vector<std::string> files;  // last path components, without repeats, in order
  std::optional<std::string> said;  // the turn's last non-empty "LUMO-SAY" value, cut to 300
  bool operator==(const TurnSummary&) const = default;
};

// The last "LUMO-SAY" line of a reply whose value is not blank, trimmed; none without one.
std::optional<std::string> say_line(std::string_view reply);

// The summary of the turn now running (or last run): the events after the newest one that started
// a turn (a request that was not a spoken line, a chain step, a resume, a loop run, a voice turn
// or a screenshot), or all of them when none did. Missing or ill-typed keys count as absent.
TurnSummary current_turn_summary(const std::vector<nlohmann::ordered_json>& events);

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
