#include "workspace/ArchiveMergedSettings.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/Analytics.h"
#include "platform/Settings.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::workspace {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kPerProject = "archive_merged";
constexpr std::string_view kAll = "archive_merged_all";
constexpr std::string_view kFollowup = "archive_merged_followup";

ordered_json projects_of(const platform::Settings& settings) {
  const ordered_json& found = settings.archive_merged.get();
  return found.is_object() ? found : ordered_json::object();
}

// The settings file keeps its old text when a write fails; the failure is only logged.
void write_setting(const platform::DataFolder& data, std::string_view key, const ordered_json& value) {
  if (auto written = data.write_config_value(key, value); !written)
    data.log().line("[lumo] " + std::string(key) + ": " + written.error().message());
}

}  // namespace

std::optional<bool> archive_merged_choice(const platform::Settings& settings, std::string_view folder) {
  if (auto own = base::bool_or_none(projects_of(settings), folder)) return own;
  return settings.archive_merged_all;
}

void archive_merged_set(const platform::DataFolder& data, platform::Analytics* analytics, std::string_view folder,
                        std::optional<bool> on) {
  if (analytics)
    analytics->track_event("setting_changed", {{"key", "archive_merged_project"},
                                               {"value", !on ? "default" : *on ? "on" : "off"}});
  ordered_json projects = projects_of(platform::read_settings(data));
  if (on)
    projects[std::string(folder)] = *on;
  else
    projects.erase(std::string(folder));
  write_setting(data, kPerProject, projects);
}

void archive_merged_all_set(const platform::DataFolder& data, platform::Analytics* analytics, bool on) {
  if (analytics) analytics->track_event("setting_changed", {{"key", "archive_merged_all"}, {"value", on}});
  write_setting(data, kAll, on);
  write_setting(data, kFollowup, true);
}

ordered_json archive_merged_list(const platform::DataFolder& data) {
  const platform::Settings settings = platform::read_settings(data);
  return ordered_json{{"all", settings.archive_merged_all.value_or(false)},
                      {"projects", projects_of(settings)}};
}

ordered_json archive_merged_policy(const platform::DataFolder& data, std::string_view folder) {
  const platform::Settings settings = platform::read_settings(data);
  auto own = base::bool_or_none(projects_of(settings), folder);
  return ordered_json{{"project", own ? ordered_json(*own) : ordered_json(nullptr)},
                      {"all", settings.archive_merged_all.value_or(false)},
                      {"followup", settings.archive_merged_followup.value_or(false)}};
}

}  // namespace lumo::workspace
