// The two ends of a spoken agent pick that meet the outside: the body sent to the backend's
// "agentpick" call (the agents, their readiness and models, the current agent, the user's words
// and the voice tool's call), and the sentence handed back to the voice model when the pick could
// not be carried out.
#pragma once

#include "harness/registry/AgentPick.h"

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>
#include <string_view>

namespace lumo::harness {

// {"agents", "current", "words", "call"} in that order. Each agent names its models by position
// only: the backend answers with model references ("codex-3").
nlohmann::ordered_json agent_pick_request_body(std::span<const store::AgentChoice> choices, std::string_view current,
                                               std::span<const std::string> words, nlohmann::ordered_json call);

// "isn't installed" or "isn't signed in".
std::string_view readiness_text(store::AgentReadiness readiness);

// What did not happen and what to ask the user next; empty for a pick that was made. `asked` is
// the model (else the effort) the voice tool asked for.
std::string agent_pick_failure_text(const AgentPick& pick, std::string_view asked);

}  // namespace lumo::harness
