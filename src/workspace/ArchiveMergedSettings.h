// Whether a workspace is archived once its pull request was merged: the user's choice per project
// ("archive_merged", an object of project folder to true or false) and for every other project
// ("archive_merged_all"), kept in the settings file, with "archive_merged_followup" set once the
// choice for all was made. Project folders are compared as the texts the front end passes.
// Values of any other JSON type count as absent.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace lumo::workspace {

// The choice in force for the project: its own member when it is a boolean, else
// "archive_merged_all" when that is one, else none (nothing is archived).
std::optional<bool> archive_merged_choice(const platform::Settings& settings, std::string_view folder);

// Sets the project's own choice, or removes it for none, keeping the other projects' as stored.
// Records "setting_changed" with "key" "archive_merged_project" and "value" "on", "off" or
// "default" first, when `analytics` is given. A failed save is logged and answered.
Result<void> archive_merged_set(const platform::DataFolder& data, platform::Analytics* analytics,
                                std::string_view folder, std::optional<bool> on);
// Sets the choice for all projects and "archive_merged_followup" in one write; records
// "setting_changed" with "key" "archive_merged_all" and the boolean "value" first.
Result<void> archive_merged_all_set(const platform::DataFolder& data, platform::Analytics* analytics,
                                    bool on);

// {"all": <boolean>, "projects": <the stored object, or {}>}.
nlohmann::ordered_json archive_merged_list(const platform::DataFolder& data);
// {"project": <boolean or null>, "all": <boolean>, "followup": <boolean>}.
nlohmann::ordered_json archive_merged_policy(const platform::DataFolder& data, std::string_view folder);

}  // namespace lumo::workspace
