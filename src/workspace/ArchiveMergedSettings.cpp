#include "workspace/ArchiveMergedSettings.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "platform/Analytics.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumo::workspace {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kPerProject = "archive_merged";
constexpr std::string_view kAll = "archive_merged_all";
constexpr std::string_view kFollowup = "archive_merged_followup";

ordered_json projects_of(const ordered_json& settings) {
  auto found = settings.find(kPerProject);
  if (found == settings.end() || !found->is_object()) return ordered_json::object();
  return *found;
}

// The settings file keeps its old text when a write fails; the failure is only logged.
void write_setting(const platform::DataFolder& data, std::string_view key, const ordered_json& value) {
  if (auto written = data.write_config_value(key, value); !written)
    data.log().line("[lumo] " + std::string(key) + ": " + written.error().message());
}

}  // namespace

std::optional<bool> archive_merged_choice(const ordered_json& settings, std::string_view folder) {
  if (auto own = base::bool_or_none(projects_of(settings), folder)) return own;
  return base::bool_or_none(settings, kAll);
}

void archive_merged_set(const platform::DataFolder& data, platform::Analytics* analytics, std::string_view folder,
                        std::optional<bool> on) {
  if (analytics)
    analytics->track_event("setting_changed", {{"key", "archive_merged_project"},
                                               {"value", !on ? "default" : *on ? "on" : "off"}});
  ordered_json projects = projects_of(data.read_config());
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
  const ordered_json settings = data.read_config();
  return ordered_json{{"all", base::bool_or_none(settings, kAll).value_or(false)},
                      {"projects", projects_of(settings)}};
}

ordered_json archive_merged_policy(const platform::DataFolder& data, std::string_view folder) {
  const ordered_json settings = data.read_config();
  auto own = base::bool_or_none(projects_of(settings), folder);
  return ordered_json{{"project", own ? ordered_json(*own) : ordered_json(nullptr)},
                      {"all", base::bool_or_none(settings, kAll).value_or(false)},
                      {"followup", base::bool_or_none(settings, kFollowup).value_or(false)}};
}

}  // namespace lumo::workspace
