// One setting changed from a window or a menu: the key written to the settings file, and what
// else that key changes at once in the running application (the voice, the talk key, the notch
// bar, the progress panel, the commit identity, analytics).
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace lumo::commands {

struct CommandContext;

// Keys are compared exactly. "analytics" goes to the recorder alone (on unless the value is
// false); every other key is recorded as "setting_changed", then written as given, with the
// key's effects before and after the write. A failed write is logged and the effects still run.
// Refused: the update verification key, which no window may set, and a value of the wrong kind or
// out of range for a setting with a rule (SettingChecks.h); nothing is written then.
Result<void> lumo_config_set(CommandContext& context, const std::string& key, const nlohmann::ordered_json& value);

}  // namespace lumo::commands
