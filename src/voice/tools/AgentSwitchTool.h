// The switch_harness voice tool: another model or effort for this chat in place, or the chat's
// work handed to a new chat on another agent, optionally with the next task. Spoken agent and
// model names are resolved against the agents' ids and model catalogues (the backend's agent
// pick, checked locally), never passed on as the user's words.
#pragma once

#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace lumo::voice::live {

struct VoiceToolParts;


// The texts of the newest `count` "User: " lines (the rest after "User: "), oldest first.
std::vector<std::string> recent_user_lines(std::span<const std::string> lines, std::size_t count);

// Starts the tool's task: it answers the call under "switch_harness", or, when a task goes to this
// chat after an in-place change, hands the request to the agent and answers with the change's
// text before the delivery's.
void run_switch_harness(const VoiceToolParts& parts, VoiceContext context, std::string id,
                        nlohmann::ordered_json args);

}  // namespace lumo::voice::live
