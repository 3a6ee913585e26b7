// What the voice says about a stopped turn: the files the chat's current turn changed and its
// last spoken line, read from the chat's events, and the sentence about the stop that the live
// voice is asked to pass on.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

struct TurnSummary {
  std::vector<std::string> files;  // last path components, without repeats, in order
  std::optional<std::string> said;  // the turn's last non-empty "LUMO-SAY" value, cut to 300
  bool operator==(const TurnSummary&) const = default;
};

// The summary of the turn now running (or last run): the events after the newest one that started
// a turn (a request that was not a spoken line, a chain step, a resume, a loop run, a voice turn
// or a screenshot), or all of them when none did. Missing or ill-typed keys count as absent.
TurnSummary current_turn_summary(const std::vector<nlohmann::ordered_json>& events);

// "{label} is stopped, and it had not changed any files yet" and its forms for one, a few and many
// changed files (at most three names given); no final full stop.
std::string stopped_summary(std::string_view label, const std::vector<std::string>& names);

// The sentence about a stop when the turn had already finished before it took effect.
std::string already_finished_summary(std::string_view label);

// The sentence wrapped as an instruction for the voice model: the one-voice mode keeps the chat's
// name and speaks the turn's language (or the user's), otherwise one short sentence.
std::string stop_summary_instruction(std::string_view sentence, bool voice_mega,
                                     const std::optional<std::string>& language);

}  // namespace lumo::turn
