/*
 * Stores Spotlight's state as one JSON file per project and reads it back leniently. The path
 * comes from spotlight_state_path, writing replaces the whole document, and reading returns it
 * unchecked. spotlight_view then picks out the typed members, so code that uses the view needs no
 * type checks of its own.
 */
#include "workspace/SpotlightState.h"

#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"

#include <nlohmann/json.hpp>

namespace lumo::workspace {

std::optional<std::filesystem::path> spotlight_state_path(const platform::DataFolder& data,
                                                          std::string_view project_folder) {
  auto folder = data.project_data_dir(project_folder);
  if (!folder) return std::nullopt;
  return *folder / kSpotlightStateFile;
}

std::optional<nlohmann::ordered_json> read_spotlight_state(const platform::DataFolder& data,
                                                           std::string_view project_folder) {
  // No folder, no readable file and broken JSON all give the same empty answer, so a caller can't
  // tell them apart.
  auto path = spotlight_state_path(data, project_folder);
  if (!path) return std::nullopt;
  auto text = platform::read_file_retry(*path, data.clock());
  if (!text) return std::nullopt;
  auto value = base::parse_json(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<void> write_spotlight_state(const platform::DataFolder& data, const std::filesystem::path& path,
                                   const nlohmann::ordered_json& state) {
  base::JsonWriter writer(base::JsonStyle::Pretty);
  writer.value(state);
  return platform::write_file_atomic(path, writer.take(), platform::WriteAccess::Private,
                                     platform::Durability::Synced, data.clock(), data.log());
}

SpotlightView spotlight_view(const nlohmann::ordered_json& state) {
  SpotlightView view;
  // A null, a list or a bare text gives the default view: empty texts, no root, settled false.
  if (!state.is_object()) return view;
  if (const std::string* prev = base::string_member(state, "prev")) view.prev = *prev;
  if (const std::string* root = base::string_member(state, "root")) view.root = *root;
  if (const std::string* commit = base::string_member(state, "commit")) view.commit = *commit;
  auto settled = state.find("settled");
  // The type is tested before get<bool>, which throws on other types. The number 1 or the text
  // "true" therefore reads as false.
  view.settled = settled != state.end() && settled->is_boolean() && settled->get<bool>();
  auto leave = state.find("leave");
  if (leave != state.end() && leave->is_array()) {
    // The list is taken whole or not at all: ["a", 3] leaves the set empty instead of keeping just
    // "a".
    bool texts = true;
    for (const auto& item : *leave) texts = texts && item.is_string();
    if (texts)
      for (const auto& item : *leave) view.leave.insert(item.get<std::string>());
  }
  auto prints = state.find("prints");
  if (prints != state.end() && prints->is_object()) {
    // Here entries are judged one by one, unlike the leave list: {"a": "x", "b": 3} keeps a and
    // skips b.
    for (const auto& [path, print] : prints->items())
      if (print.is_string()) view.prints[path] = print.get<std::string>();
  }
  return view;
}

// ordered_json keeps insertion order, so kind is written before folder.
nlohmann::ordered_json spotlight_operation(std::string_view project_folder) {
  return nlohmann::ordered_json{{"kind", "spotlight"}, {"folder", std::string(project_folder)}};
}

}  // namespace lumo::workspace
