// The orders of the lists the system shows or picks from, so that each list is ordered the same
// way wherever it is built. Every order is a stable sort: equal elements keep their given order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace lumo::platform {

// Files matched by a workspace's include patterns: compared component by component, each
// component by its bytes; paths with the same components (such as "a/b" and "a//b/") collapse
// into the first of them.
void sort_path_set(std::vector<std::filesystem::path>& paths);

// A model catalogue: by group text, then label text, both in byte order.
template <class T, class GroupFn, class LabelFn>
void sort_models(std::vector<T>& models, GroupFn group, LabelFn label) {
  std::stable_sort(models.begin(), models.end(), [&](const T& a, const T& b) {
    // Held by reference so that projections returning texts by value stay alive.
    const auto& group_a = group(a);
    const auto& group_b = group(b);
    if (std::string_view(group_a) != std::string_view(group_b)) {
      return std::string_view(group_a) < std::string_view(group_b);
    }
    return std::string_view(label(a)) < std::string_view(label(b));
  });
}

// (The progress panel's project groups are ordered with their records: records/ProgressBoard.h.)

// The progress panel's quiet chats: by last activity, most recent first.
template <class T, class LastActivityFn>
void sort_quiet_chats(std::vector<T>& chats, LastActivityFn last_activity) {
  std::stable_sort(chats.begin(), chats.end(),
                   [&](const T& a, const T& b) { return last_activity(a) > last_activity(b); });
}

struct DisplayKey {
  bool primary = false;
  std::int32_t left = 0;  // the left edge of the display's monitor rectangle
  std::int32_t top = 0;
};

// Displays for screen capture: the primary one first, then by left edge, then by top edge.
template <class T, class KeyFn>
void sort_displays(std::vector<T>& displays, KeyFn key) {
  std::stable_sort(displays.begin(), displays.end(), [&](const T& a, const T& b) {
    const DisplayKey ka = key(a);
    const DisplayKey kb = key(b);
    if (ka.primary != kb.primary) return ka.primary;
    if (ka.left != kb.left) return ka.left < kb.left;
    return ka.top < kb.top;
  });
}

// Chat lists for the front end: by "updated", newest first. Elements whose "updated" is missing
// or not a non-negative integer count as 0.
void sort_chats_by_updated(std::vector<nlohmann::ordered_json>& chats);

// An agent's history entries: by "ts", oldest first, read like "updated" above.
void sort_history_by_ts(std::vector<nlohmann::ordered_json>& entries);

struct CandidateKey {
  std::uint32_t tier = 0;
  std::uint64_t first = 0;  // a missing time value is 0
  std::uint64_t second = 0;
};

// How many chats a spoken request is offered to choose from.
inline constexpr std::size_t kMaxCandidates = 60;

// The chats a spoken request may go to: by tier, smaller first, then by the first and the second
// time value, larger first; then cut to the first kMaxCandidates.
template <class T, class KeyFn>
void sort_candidates(std::vector<T>& candidates, KeyFn key) {
  std::stable_sort(candidates.begin(), candidates.end(), [&](const T& a, const T& b) {
    const CandidateKey ka = key(a);
    const CandidateKey kb = key(b);
    if (ka.tier != kb.tier) return ka.tier < kb.tier;
    if (ka.first != kb.first) return ka.first > kb.first;
    return ka.second > kb.second;
  });
  if (candidates.size() > kMaxCandidates)
    candidates.erase(candidates.begin() + kMaxCandidates, candidates.end());
}

// A dotted version read as three numbers; compares major, then minor, then patch.
struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const VersionTriple&) const = default;
};

// Installed versions of an adapter: newest first. `version(element)` gives a VersionTriple.
template <class T, class VersionFn>
void sort_adapter_versions(std::vector<T>& versions, VersionFn version) {
  std::stable_sort(versions.begin(), versions.end(),
                   [&](const T& a, const T& b) { return version(a) > version(b); });
}

}  // namespace lumo::platform
