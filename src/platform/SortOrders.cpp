#include "platform/SortOrders.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace lumo::platform {

namespace {

using Component = std::filesystem::path::string_type;

// The components that name the file: a trailing separator's empty element and "." inside the
// path do not, while a leading "." is kept, as the path is relative to it.
std::vector<Component> path_components(const std::filesystem::path& path) {
  std::vector<Component> components;
  for (const std::filesystem::path& element : path) {
    if (element.empty()) continue;
    if (!components.empty() && element == ".") continue;
    components.push_back(element.native());
  }
  return components;
}

// The member read as a non-negative integer; missing, negative, fractional or another type is 0.
std::uint64_t unsigned_member(const nlohmann::ordered_json& element, const char* key) {
  if (!element.is_object()) return 0;
  const auto it = element.find(key);
  if (it == element.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return 0;
}

}  // namespace

void sort_path_set(std::vector<std::filesystem::path>& paths) {
  std::vector<std::pair<std::vector<Component>, std::filesystem::path>> keyed;
  keyed.reserve(paths.size());
  for (std::filesystem::path& path : paths)
    keyed.emplace_back(path_components(path), std::move(path));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  keyed.erase(std::unique(keyed.begin(), keyed.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              keyed.end());
  paths.clear();
  for (auto& entry : keyed)
    paths.push_back(std::move(entry.second));
}

void sort_chats_by_updated(std::vector<nlohmann::ordered_json>& chats) {
  std::stable_sort(chats.begin(), chats.end(), [](const auto& a, const auto& b) {
    return unsigned_member(a, "updated") > unsigned_member(b, "updated");
  });
}

void sort_history_by_ts(std::vector<nlohmann::ordered_json>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return unsigned_member(a, "ts") < unsigned_member(b, "ts");
  });
}

}  // namespace lumo::platform
