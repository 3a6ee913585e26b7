// What each setting the windows write may hold: a value of the wrong kind, or a number out of its
// range, is refused with a sentence naming the setting before anything is written.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace lumo::commands {

// Keys are compared exactly. A key with no rule (the windows' own layout keys, keys a later
// version adds) takes any value.
Result<void> check_setting_value(std::string_view key, const nlohmann::ordered_json& value);

}  // namespace lumo::commands
