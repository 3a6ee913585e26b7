// The function tools a live voice can declare to the voice model: each tool's name, the text that
// tells the model when and how to call it, and the schema of its arguments, in the declaration
// format of the live set-up message.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace lumo::voice::live {

// Whether the model may call a tool of this name: one of the catalogue, or the one-voice mode's
// `chat_details`. Compared exactly (letter case counts).
bool is_voice_tool_name(std::string_view name);

// The declaration {name, description, parameters} of a catalogued tool; none for another name.
std::optional<nlohmann::ordered_json> voice_tool_declaration(std::string_view name);

// The description of `send_claude`'s `target` parameter on the router voice.
std::string_view send_target_description(bool target_optional);

}  // namespace lumo::voice::live
