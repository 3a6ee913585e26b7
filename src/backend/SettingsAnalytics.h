// What a changed setting tells analytics: the key, and its value only when it is a boolean, a
// number or one of the short fixed choices. The keys that hold identities, times, the onboarding's
// progress or the windows' own layout ("ui_...") are never reported.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace lumo::backend {

// The properties of the "setting_changed" event for `key` set to `value`: {"key"} followed by
// "value" when it may be reported; none when the key is never reported. The recorder cleans both.
std::optional<nlohmann::ordered_json> track_setting_changed(std::string_view key,
                                                            const nlohmann::ordered_json& value);

}  // namespace lumo::backend
