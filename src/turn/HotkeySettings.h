// The four global hotkeys and their settings keys, in the order they are registered and matched.
#pragma once

#include "base/Forward.h"
#include "platform/Accelerator.h"
#include "platform/Forward.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo::turn {

// (settings key, accelerator text) for "screenshot_hotkey", "next_session_hotkey",
// "prev_session_hotkey" and "progress_hotkey", in that order: a stored text exactly as stored (an
// empty one included), else the key's default. Reads the settings file on every call.
std::vector<std::pair<std::string, std::string>> hotkey_settings(const platform::DataFolder& data);

// Gives back every shortcut taken before, then takes the four hotkeys in order. One that does not
// parse or cannot be taken is logged as "[lumo] register <key> '<accelerator>': <error>" and
// skipped. Gives the failures as (settings key, error) pairs, for the settings to show.
std::vector<std::pair<std::string, std::string>> register_hotkeys(const platform::DataFolder& data,
                                                                  platform::GlobalHotkeys& hotkeys, base::Logger& log);

// The settings key of the first hotkey (in order) whose accelerator parses to `pressed`; none
// when no hotkey matches.
std::optional<std::string> match_global_shortcut(const std::vector<std::pair<std::string, std::string>>& settings,
                                                 const platform::Accelerator& pressed);

}  // namespace lumo::turn
