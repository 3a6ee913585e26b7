/*
 * Keeps the archive-merged choice in the settings file: one on/off value per project folder, one
 * for all projects, and a follow-up flag. A project's own value wins over the one for all, and a
 * missing value stays distinct from "off" until a caller needs a plain bool. The setters write
 * through the data folder and pass their result through one helper that logs failures; the readers
 * load the settings anew on each call.
 */
#include "workspace/ArchiveMergedSettings.h"

#include "base/JsonTree.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/JsonFile.h"
#include "platform/Settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumo::workspace {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kPerProject = "archive_merged";
constexpr std::string_view kAll = "archive_merged_all";
constexpr std::string_view kFollowup = "archive_merged_followup";

// Returns a copy, with an empty object standing in for a value of any other JSON type, so callers
// can look up a folder without checking the shape first.
ordered_json projects_of(const platform::Settings& settings) {
  const ordered_json& found = settings.archive_merged.get();
  return found.is_object() ? found : ordered_json::object();
}

// A failed save leaves the settings file with its old text; it is logged and answered.
Result<void> logged(const platform::DataFolder& data, std::string_view key, Result<void> written) {
  if (written) return {};
  data.log().line("[lumo] " + std::string(key) + ": " + written.error().message());
  return written.error().with_message(
      fmt::format("The setting {} could not be saved: {}", key, written.error().message()));
}

}  // namespace

// The test is for presence, not truth: a project stored as false returns false even when the
// setting for all is true. Empty means neither was ever chosen.
std::optional<bool> archive_merged_choice(const platform::Settings& settings, std::string_view folder) {
  if (auto own = base::bool_or_none(projects_of(settings), folder)) return own;
  return settings.archive_merged_all;
}

// No value for `on` removes the project's entry, so it follows the setting for all again; false
// instead stores a lasting "off". The analytics event goes out before the write and so does not
// depend on its success.
Result<void> archive_merged_set(const platform::DataFolder& data, platform::Analytics* analytics,
                                std::string_view folder, std::optional<bool> on) {
  if (analytics)
    analytics->track_event("setting_changed", {{"key", "archive_merged_project"},
                                               {"value", !on ? "default" : *on ? "on" : "off"}});
  // Read and written under the settings file's lock, so answers for two projects given at once
  // are both kept.
  auto path = data.config_file_path();
  if (!path) return Error("no home folder");
  return logged(data, kPerProject,
                platform::update_json_file(
                    *path, platform::JsonShape::Object,
                    [&](ordered_json& config) -> Result<void> {
                      // A reference into the document being saved, so the edits below reach the
                      // file. A missing key appears here as null and, like any other non-object,
                      // is replaced by an empty object before a folder is set or erased.
                      ordered_json& projects = config[std::string(kPerProject)];
                      if (!projects.is_object()) projects = ordered_json::object();
                      if (on)
                        projects[std::string(folder)] = *on;
                      else
                        projects.erase(std::string(folder));
                      return {};
                    },
                    data.clock(), data.log()));
}

Result<void> archive_merged_all_set(const platform::DataFolder& data, platform::Analytics* analytics,
                                    bool on) {
  if (analytics) analytics->track_event("setting_changed", {{"key", "archive_merged_all"}, {"value", on}});
  // Both keys go in one write. The follow-up flag becomes true whichever answer was given, so
  // "off" also counts as answered.
  return logged(
      data, kAll,
      data.write_config_values(ordered_json{{std::string(kAll), on}, {std::string(kFollowup), true}}));
}

ordered_json archive_merged_list(const platform::DataFolder& data) {
  const platform::Settings settings = platform::read_settings(data);
  return ordered_json{{"all", settings.archive_merged_all.value_or(false)},
                      {"projects", projects_of(settings)}};
}

// Reports the stored values side by side without resolving them. With a project at false and all
// at true, this gives both, while archive_merged_choice gives false; a null project means it has
// no value of its own.
ordered_json archive_merged_policy(const platform::DataFolder& data, std::string_view folder) {
  const platform::Settings settings = platform::read_settings(data);
  auto own = base::bool_or_none(projects_of(settings), folder);
  return ordered_json{{"project", own ? ordered_json(*own) : ordered_json(nullptr)},
                      {"all", settings.archive_merged_all.value_or(false)},
                      {"followup", settings.archive_merged_followup.value_or(false)}};
}

}  // namespace lumo::workspace
