// The small rules around the send check: the one-line note the check's timeline keeps of a voice
// tool's action (whether the check is on is the "voice_send_check" setting, platform::Settings).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice::delivery {

// The note of what the tool call did ("stopped the agent", "answered the agent's question: yes",
// ...), or none for a tool whose call the check need not know of.
std::optional<std::string> send_check_action_note(std::string_view tool, const nlohmann::ordered_json& args);

}  // namespace lumo::voice::delivery
