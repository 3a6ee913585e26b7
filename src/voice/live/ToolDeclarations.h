// The tool set a live voice connection declares in its set-up message: which catalogued tools a
// chat's own voice or the router voice gets, with the settings that turn tools off, and the mark
// that makes every declaration of a set blocking.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::voice::live {

// The `tools` value of the set-up message: one element whose `functionDeclarations` holds the
// voice's declarations. `router_voice` for the voice that serves several chats; `target_optional`
// (router voice only) when it may leave out which chat a request is for. Reads `chains` and
// `vocab_lookup` afresh: only the boolean false turns their tools off.
nlohmann::ordered_json voice_function_declarations(const platform::DataFolder& data, bool router_voice,
                                                   bool target_optional);

// `tools` with `behavior` set to `behavior` on every declaration of every element's
// `functionDeclarations` (replaced in place, else added last); unchanged without a text or when
// `tools` is not an array.
nlohmann::ordered_json set_declarations_behavior(nlohmann::ordered_json tools,
                                                 std::optional<std::string_view> behavior);

}  // namespace lumo::voice::live
