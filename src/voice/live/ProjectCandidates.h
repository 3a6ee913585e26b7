// Which project a new chat asked for by voice belongs to: the recent projects offered (two of one
// name told apart by their parent folder), the backend's routing answer turned into one project,
// the answer that none was named, or a question; and the fallback that matches the request's
// words against the project names, tolerating one wrong character in longer names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::voice::live {

// A `recent_projects` entry with its times: last used (0 when the entry has none) and the latest
// last activity of its chats that are not archived (0 when none).
struct RecentProjectTimes {
  std::string name;
  std::string folder;
  std::uint64_t last_used_ms = 0;
  std::uint64_t latest_chat_ms = 0;
};

struct ProjectChoice {
  std::string label;
  std::string folder;
  bool operator==(const ProjectChoice&) const = default;
};

// The projects used within 14 days (and the current one whatever its age), in order, labelled by
// name, or "<name> (<parent folder's name>)" where two kept projects share a name ignoring ASCII
// case.
std::vector<ProjectChoice> new_chat_project_choices(const std::vector<RecentProjectTimes>& projects,
                                                    const std::optional<std::string>& current_folder,
                                                    std::uint64_t now_ms);

struct NewChatProject {
  enum class Kind : std::uint8_t { Project, Unnamed, Ask };
  Kind kind = Kind::Ask;
  std::vector<std::string> labels;  // Project: the one label; Ask: the labels to offer
  bool operator==(const NewChatProject&) const = default;
};
// The backend's `label` and `decide` against the choice labels: one project when both name it,
// unnamed when they say no project was named, else a question with what they named (once each),
// or with every choice when they named none.
NewChatProject resolve_new_chat_project(const std::optional<std::string>& label,
                                        const std::optional<std::string>& decision,
                                        const std::vector<std::string>& choice_labels);

struct ProjectPair {
  std::string name;
  std::string folder;
};
// One folder, or the names of several matching projects.
using ProjectCandidates = std::variant<std::string, std::vector<std::string>>;
// The request's words (and neighbouring pairs run together) against the project names: a name of
// at least 4 characters matches a word equal to it, one of at least 5 also a word one edit away.
// No match gives the preferred folder when there is one, else the default folder.
ProjectCandidates new_chat_project_candidates(std::string_view request, const std::vector<ProjectPair>& projects,
                                              const std::optional<std::string>& preferred_folder,
                                              std::string_view default_folder);

// The Levenshtein distance between two texts, counted in Unicode characters.
std::size_t char_edit_distance(std::string_view a, std::string_view b);
// The same when it is at most `limit`, else limit + 1: only the band of cells that can stay within
// the limit is worked out, and the work ends once none of them does.
std::size_t char_edit_distance_within(std::string_view a, std::string_view b, std::size_t limit);

}  // namespace lumo::voice::live
