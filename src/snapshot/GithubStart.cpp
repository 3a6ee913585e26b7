/*
 * Finds the pull request or issue that a spoken request wants to start work on. The projects'
 * lists are flattened into candidates, the lower-cased words are searched for a number and a kind,
 * and a number match is tried before a comparison with the titles. One match by number gives a
 * "start" result; several, or matches by title, give "ask_start" with the options to choose from.
 * No state is kept between calls.
 */
#include "snapshot/GithubStart.h"

#include "base/CharClasses.h"
#include "base/Text.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace lumo::snapshot {

namespace {

// The least percentage of the request's content words that a title must contain: one word of two
// (50) is enough, one of three (33) is not.
constexpr std::uint32_t kTitleKept = 50;
constexpr std::size_t kTitleOptions = 3;

// Besides common words, these are words of the asking itself ("start", "session", "issue"), which
// would otherwise lower the score of titles that lack them.
constexpr std::array<std::string_view, 28> kStartStopWords = {
    "the",  "a",    "an",   "to",   "in",     "on",    "of",      "and", "for",  "with",
    "it",   "that", "this", "one",  "please", "start", "session", "new", "open", "pull",
    "work", "fix",  "look", "take", "at",     "issue", "bug",     "pr"};

// "42" or "+42": ASCII digits only (after at most one "+") that fit in 64 bits.
std::optional<std::uint64_t> item_number(std::string_view token) {
  // One sign is taken off, so "++42" fails the digit check.
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty() || !std::ranges::all_of(token, base::is_ascii_digit)) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
  // A number too large for 64 bits is reported as an error by from_chars and gives none, not a
  // wrapped value.
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return number;
}

// The results are the two kinds that github_start_items lets through, so they can be compared with
// a candidate's kind directly.
std::optional<std::string> kind_of_word(std::string_view token) {
  if (token == "pr" || token == "pull" || token == "request") return std::string("pr");
  if (token == "bug" || token == "issue" || token == "ticket") return std::string("issue");
  return std::nullopt;
}

// "fix the login timeout" leaves "login" and "timeout". Lengths are in bytes, and the input must
// be lower-cased already because the stop words are compared exactly.
std::vector<std::string> start_content_words(std::string_view lowered) {
  std::vector<std::string> words;
  for (std::string& word : base::letter_digit_runs(lowered)) {
    if (word.size() < 3) continue;
    if (std::ranges::find(kStartStopWords, std::string_view(word)) != kStartStopWords.end()) continue;
    words.push_back(std::move(word));
  }
  return words;
}

StartMatch ask_start(std::vector<StartCandidate> options) {
  // `options` must not be empty. The members in braces are initialised from left to right, so the
  // first option is copied before the vector is moved away.
  StartMatch match{"ask_start", options.front(), std::move(options)};
  return match;
}

// The kind narrows the search only when one was spoken: "42" after "number" may be either a pull
// request or an issue.
std::optional<StartMatch> match_by_number(const std::vector<StartCandidate>& items, const GithubRef& ref,
                                          const RouteCandidates& candidates) {
  std::vector<StartCandidate> numbered;
  for (const StartCandidate& item : items)
    if (item.number == ref.number && (!ref.kind || item.kind == *ref.kind)) numbered.push_back(item);
  // Projects can share a number, so the current chat's project settles it: with 42 in two
  // projects, the one in the current project is started. If none of them is in that project the
  // list ends up empty, and the caller goes on to the titles.
  if (numbered.size() > 1 && candidates.current)
    if (const RouteCandidate* current = find_route_candidate(candidates, *candidates.current))
      std::erase_if(numbered,
                    [&](const StartCandidate& item) { return item.folder != current->project_folder; });
  if (numbered.empty()) return std::nullopt;
  if (numbered.size() == 1) return StartMatch{"start", numbered.front(), {}};
  return ask_start(std::move(numbered));
}

std::optional<StartMatch> match_by_title(const std::vector<StartCandidate>& items, std::string_view lowered) {
  const std::vector<std::string> words = start_content_words(lowered);
  // Also keeps the division by the number of words below from dividing by zero.
  if (words.empty()) return std::nullopt;
  struct Scored {
    const StartCandidate* item;
    std::uint32_t score;
  };
  std::vector<Scored> kept;
  for (const StartCandidate& item : items) {
    const std::string title = base::to_lower(item.title);
    // Words are found anywhere in the title, so "log" also matches "login". For "login timeout
    // crash", a title with the first two scores 2 * 100 / 3 = 66 and is kept.
    const auto held = std::ranges::count_if(
        words, [&](const std::string& word) { return title.find(word) != std::string::npos; });
    const auto score = static_cast<std::uint32_t>(static_cast<std::size_t>(held) * 100 / words.size());
    if (score >= kTitleKept) kept.push_back({&item, score});
  }
  if (kept.empty()) return std::nullopt;
  // Stable, so titles with equal scores stay in the order of the projects and their lists, which
  // also decides who makes the first three.
  std::ranges::stable_sort(kept, [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<StartCandidate> options;
  for (std::size_t at = 0; at < kept.size() && at < kTitleOptions; ++at)
    options.push_back(*kept[at].item);
  // A title is a weaker sign than a number, so even a single match is offered as a question.
  return ask_start(std::move(options));
}

}  // namespace

std::vector<StartCandidate> github_start_items(const std::vector<RouteProject>& projects,
                                               const GithubItemsList& list) {
  std::vector<StartCandidate> items;
  if (!list) return items;
  for (const RouteProject& project : projects)
    for (records::GhItem& item : list(project.folder)) {
      // Has to come before `*item.number` is read below; other kinds are dropped because a request
      // can't name them.
      if (!item.number || (item.kind != "pr" && item.kind != "issue")) continue;
      items.push_back(StartCandidate{project.name, project.folder, std::move(item.kind),
                                     std::move(item.title), std::move(item.url), std::move(item.branch),
                                     *item.number});
    }
  return items;
}

// A bare number is not taken: it needs a "#", a kind word or "number" before it. Later mentions
// replace earlier ones, so "issue 4 or pr 9" gives pr 9.
GithubRef spoken_github_reference(std::string_view lowered_words) {
  // "+" stays in a token so that "#+42" and "pr +42" keep their number; every other sign separates.
  const std::vector<std::string> tokens = base::letter_digit_runs(lowered_words, "#+");
  GithubRef ref;
  auto take_number = [&](std::size_t at) {
    if (at >= tokens.size()) return;
    if (const auto number = item_number(tokens[at])) {
      ref.has_number = true;
      ref.number = *number;
    }
  };
  for (std::size_t at = 0; at < tokens.size(); ++at) {
    const std::string& token = tokens[at];
    if (token.size() > 1 && token.starts_with('#')) {
      if (const auto number = item_number(std::string_view(token).substr(1))) {
        ref.has_number = true;
        ref.number = *number;
      }
    } else if (auto kind = kind_of_word(token)) {
      ref.kind = std::move(kind);
      // Looks just one token ahead. In "pull request 7", "pull" finds no number and "request" then
      // finds 7; in "issue #42" the number comes from the "#42" token on its own turn.
      take_number(at + 1);
    } else if (token == "number") {
      take_number(at + 1);
    }
  }
  return ref;
}

std::optional<StartMatch> match_github_start(std::string_view words, const RouteCandidates& candidates,
                                             const GithubItemsList& list) {
  const std::vector<StartCandidate> items = github_start_items(candidates.projects, list);
  if (items.empty()) return std::nullopt;
  const std::string lowered = base::to_lower(words);
  const GithubRef ref = spoken_github_reference(lowered);
  // A spoken number that matches nothing doesn't end the search; the words are still compared with
  // the titles.
  if (ref.has_number)
    if (auto found = match_by_number(items, ref, candidates)) return found;
  return match_by_title(items, lowered);
}

}  // namespace lumo::snapshot
