// The texts that describe a chain: step labels, the summary, the voice's state line, the step
// views of the chain entries and the prompt each step's agent gets.
#pragma once

#include "records/Chains.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumo::chains {

// The step that handed over: (its label, its note).
using HandOver = std::pair<std::string, std::string>;

// "Claude Code", "Codex (GPT-5)": the agent's display name and the model label in parentheses.
std::string chain_step_label(const records::ChainStep& step);
// "<label> — <part>" per step, joined with ", then ".
std::string chain_steps_summary(const records::Chain& chain);
// The trimmed text; past `n` characters its first `n` and "…".
std::string clip_text(std::string_view text, std::size_t n);
// The chain's state in one line for the voice model; empty when it has no current step.
std::string chain_state_text(const records::Chain& chain);
// {"agent", "label", "part", "plan"} of a step, as the chain entries show it.
nlohmann::ordered_json chain_step_view(const records::ChainStep& step);

// The prompt that starts step `index` (less than the number of steps). `helper_command` is the
// word by which the agent's shell runs the hand-off helper.
std::string chain_step_prompt(const records::Chain& chain, std::size_t index, const std::optional<HandOver>& hand_over,
                              std::string_view helper_command);

}  // namespace lumo::chains
