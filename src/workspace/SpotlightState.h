// Spotlight's state file: "spotlight.json" in the project's data folder exists exactly while a
// workspace is shown in the project's root folder (including the unfinished states while showing
// starts or ends), and holds what leaving needs to put the root folder back, even after a crash.
// The root snapshot stays reachable through "refs/lumo-spotlight/root" for as long.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumo::workspace {

inline constexpr std::string_view kSpotlightStateFile = "spotlight.json";
inline constexpr std::string_view kSpotlightKeptRefPrefix = "refs/lumo-spotlight/kept-";

// "<project data folder>/spotlight.json"; none when the data folder can't be made.
std::optional<std::filesystem::path> spotlight_state_path(const platform::DataFolder& data,
                                                          std::string_view project_folder);

// The state as stored, whole and unchecked; none when there is no data folder, no file, or the
// file can't be read or isn't JSON.
std::optional<nlohmann::ordered_json> read_spotlight_state(const platform::DataFolder& data,
                                                           std::string_view project_folder);

// Replaces the state file with the state, indented by two spaces; the system's error text.
Result<void> write_spotlight_state(const platform::DataFolder& data, const std::filesystem::path& path,
                                   const nlohmann::ordered_json& state);

// The members leaving reads, each taken by name: a missing member, or one of another type, is
// absent.
struct SpotlightView {
  std::string prev;                           // "" when absent
  std::optional<std::string> root;
  std::string commit;                         // "" when absent
  std::set<std::string> leave;                // empty unless a list of texts
  bool settled = false;                       // only the boolean true
  std::map<std::string, std::string> prints;  // empty when absent or not an object of texts
};
SpotlightView spotlight_view(const nlohmann::ordered_json& state);

// {"kind": "spotlight", "folder": <project folder>}: the operation every restore of Spotlight
// journals and the notes it posts name.
nlohmann::ordered_json spotlight_operation(std::string_view project_folder);

}  // namespace lumo::workspace
