// The four global hotkeys and their settings keys, in the order they are registered and matched.
#pragma once

#include "platform/Forward.h"

#include <string>
#include <utility>
#include <vector>

namespace lumo::turn {

// (settings key, accelerator text) for "screenshot_hotkey", "next_session_hotkey",
// "prev_session_hotkey" and "progress_hotkey", in that order: a stored text exactly as stored (an
// empty one included), else the key's default. Reads the settings file on every call.
std::vector<std::pair<std::string, std::string>> hotkey_settings(const platform::DataFolder& data);

}  // namespace lumo::turn
