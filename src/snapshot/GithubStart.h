// The open GitHub issues and pull requests of the recent projects that a new chat can be started
// from, and the one (or the few) that the user's spoken words point at: by the item's number
// ("pull request 42", "issue #7") or by words of its title. Only a number can settle on one item;
// a guess from title words is always offered for the user to confirm.
#pragma once

#include "records/GitHubItems.h"
#include "snapshot/RouteCandidates.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::snapshot {

// A project folder's open pull requests followed by its open issues (GithubCli's cached
// github_items_list); nothing for a folder whose listing fails.
using GithubItemsList = std::function<std::vector<records::GhItem>(const std::string& folder)>;

// One open item a chat can be started from.
struct StartCandidate {
  std::string project;
  std::string folder;
  std::string kind;  // "pr" or "issue"
  std::string title;
  std::string url;
  std::optional<std::string> branch;  // a pull request's head branch
  std::uint64_t number = 0;

  bool operator==(const StartCandidate&) const = default;
};

// What the words say about an item: its kind ("pr", "issue", or none) and its number.
struct GithubRef {
  std::optional<std::string> kind;
  bool has_number = false;
  std::uint64_t number = 0;

  bool operator==(const GithubRef&) const = default;
};

// "start" with the one item the spoken number fits, or "ask_start" with the best guess as target
// and the items to choose from.
struct StartMatch {
  std::string decision;
  StartCandidate target;
  std::vector<StartCandidate> options;
};

// The numbered pull requests and issues of the projects, project by project in the listing's order.
std::vector<StartCandidate> github_start_items(const std::vector<RouteProject>& projects,
                                               const GithubItemsList& list);

// The kind and the number that lowercased spoken words name; the last of each wins ("issue 7 and
// pr 9" is pull request 9).
GithubRef spoken_github_reference(std::string_view lowered_words);

// The items of the candidates' projects that the words point at; none when nothing on GitHub fits.
// Of several items with the spoken number, those of the current chat's project are kept.
std::optional<StartMatch> match_github_start(std::string_view words, const RouteCandidates& candidates,
                                             const GithubItemsList& list);

}  // namespace lumo::snapshot
