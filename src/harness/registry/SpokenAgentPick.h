// The agent pick a voice tool acts on: the backend's answer to the user's words, corrected where
// it can be checked locally (version numbers other than the ones said, an "ambiguous" verdict the
// words settle, a model the voice model asked for but the backend dropped, a model that only
// another agent has, a model picked on another maker's agent while its own maker's agent is ready).
#pragma once

#include "harness/registry/AgentPick.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::harness {

// Reads, beyond what resolve_agent_pick reads, "agent_named" (only the boolean false means the
// user named no agent), "named" (the model as the user said it) and "elsewhere" (references on
// other agents). Without a current agent the answer is resolved as it came. `answer` is unchanged.
AgentPick pick_agent_and_model(const nlohmann::ordered_json& answer, std::span<const store::AgentChoice> choices,
                               std::optional<records::HarnessId> current, std::optional<std::string_view> asked_model,
                               std::span<const std::string> words);

// Of the references that resolve, leaving out the agent `left_out` and those whose label and id
// share no word with the spoken name (when it has words): the one on the maker's own agent when
// there is one, then the one whose agent comes first in the agents' order, the earliest on ties.
std::optional<std::string> pick_model_elsewhere(std::span<const std::string> references,
                                                std::span<const store::AgentChoice> choices,
                                                records::HarnessId left_out, std::string_view spoken);

}  // namespace lumo::harness
