/*
 * Reorders lists in place: paths by their components, JSON records by one unsigned number. Paths
 * are split once into keys, sorted and stripped of duplicates by those keys, then moved back,
 * while the JSON sorts read their number again at each comparison.
 */
#include "platform/SortOrders.h"

#include "base/JsonTree.h"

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

}  // namespace

void sort_path_set(std::vector<std::filesystem::path>& paths) {
  std::vector<std::pair<std::vector<Component>, std::filesystem::path>> keyed;
  keyed.reserve(paths.size());
  // The path is emptied only inside emplace_back, after path_components has read it.
  for (std::filesystem::path& path : paths)
    keyed.emplace_back(path_components(path), std::move(path));
  // "a/b" comes before "a-b", since the component "a" is a prefix of "a-b", although '-' is a
  // smaller byte than '/'. Equal keys end up adjacent, as std::unique needs, with the earliest
  // given path in front.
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
    return base::unsigned_member(a, "updated").value_or(0) > base::unsigned_member(b, "updated").value_or(0);
  });
}

void sort_history_by_ts(std::vector<nlohmann::ordered_json>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    // Ascending order puts entries without a usable number first; the chats' descending order puts
    // them last.
    return base::unsigned_member(a, "ts").value_or(0) < base::unsigned_member(b, "ts").value_or(0);
  });
}

}  // namespace lumo::platform
