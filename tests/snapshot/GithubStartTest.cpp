// The open GitHub items a chat can be started from, and the one the spoken words point at: by its
// number (kind and number as spoken), else by words of its title.
#include "snapshot/GithubStart.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace lumo::snapshot {
namespace {

// The number is optional because some listed items have none. Their URL then ends in 0, so don't
// tell items apart by it.
records::GhItem item(std::string kind, std::optional<std::uint64_t> number, std::string title) {
  records::GhItem made;
  made.kind = std::move(kind);
  made.number = number;
  made.title = std::move(title);
  made.url = "https://github.com/o/r/" + std::to_string(number.value_or(0));
  return made;
}

// shop: pull request 42 and issue 7; blog: pull request 42 and issue 3; web: nothing open.
GithubItemsList listing() {
  // Stands in for the real lookup and answers by project folder. A folder it doesn't know, such as
  // /web, gives an empty list and no error.
  return [](const std::string& folder) -> std::vector<records::GhItem> {
    if (folder == "/shop")
      return {item("pr", 42, "Add login page"), item("issue", 7, "Login fails on Safari"),
              item("branch", std::nullopt, "main"), item("issue", std::nullopt, "No number")};
    if (folder == "/blog")
      return {item("pr", 42, "Ticket twelve cleanup"), item("issue", 3, "Twelve columns")};
    return {};
  };
}

// Builds the two projects and, when a folder is given, one recent chat in it. The chat counts as
// the current one because its sid equals the "current" field, so both must be set together.
RouteCandidates candidates_with_current(std::optional<std::string> current_folder) {
  RouteCandidates made;
  made.projects = {{"shop", "/shop", ""}, {"blog", "/blog", ""}};
  if (current_folder) {
    RouteCandidate chat;
    chat.project_folder = *current_folder;
    chat.sid = "current";
    made.recent.push_back(chat);
    made.current = "current";
  }
  return made;
}

TEST(GithubStartTest, TheSpokenKindAndNumberAreTheLastOnesSaid) {
  const std::optional<std::string> pr = "pr", issue = "issue", none;
  struct Case {
    const char* words;
    GithubRef expected;
  };
  // Each expected value is the kind, whether a number was said, and the number. In "issue 7 and pr
  // 9" the later pair wins. "ticket" means an issue, but "twelve" spelled out is no number. A
  // number too big for 64 bits is dropped while its kind stays; 18446744073709551615 is the
  // largest that fits.
  const Case cases[] = {
      {"open pull request 42", {pr, true, 42}},
      {"#42", {none, true, 42}},
      {"#+42", {none, true, 42}},
      {"pr +8", {pr, true, 8}},
      {"#+", {none, false, 0}},
      {"#-", {none, false, 0}},
      {"#-5", {none, false, 0}},
      {"issue 7 and pr 9", {pr, true, 9}},
      {"ticket twelve", {issue, false, 0}},
      {"number 12", {none, true, 12}},
      {"pulls 5", {none, false, 0}},
      {"bug #12, issue", {issue, true, 12}},
      {"pr 99999999999999999999", {pr, false, 0}},
      {"pr 18446744073709551615", {pr, true, 18446744073709551615ull}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spoken_github_reference(c.words), c.expected) << c.words;
}

TEST(GithubStartTest, OnlyNumberedPullRequestsAndIssuesAreStartItems) {
  const std::vector<StartCandidate> items =
      github_start_items(candidates_with_current(std::nullopt).projects, listing());
  std::vector<std::string> listed;
  for (const StartCandidate& start : items)
    listed.push_back(start.project + " " + start.kind + " " + std::to_string(start.number));
  // Items come project by project, each in its listing's order. The branch and the issue without a
  // number are left out.
  EXPECT_EQ(listed, (std::vector<std::string>{"shop pr 42", "shop issue 7", "blog pr 42", "blog issue 3"}));
  // With no lookup function at all the list is empty.
  EXPECT_TRUE(github_start_items(candidates_with_current(std::nullopt).projects, {}).empty());
}

TEST(GithubStartTest, ANumberStartsOneItemAndTitleWordsAlwaysAsk) {
  struct Case {
    const char* words;
    std::optional<std::string> current_folder;
    std::string expected;  // "<decision>: <project> <kind> <number>, ..." (the target first), or "" for none
  };
  // Both projects have a pull request 42, so it starts at once only when the current chat's folder
  // settles which one; otherwise both are offered. "login" is in two shop titles, so both become
  // options. "pr 7" finds nothing because 7 is an issue. In "safari columns page" each word is in
  // a different title, so no title holds more than one of the three.
  const Case cases[] = {
      {"pull request 42", "/shop", "start: shop pr 42"},
      {"pull request 42", std::nullopt, "ask_start: shop pr 42 | shop pr 42, blog pr 42"},
      {"issue number 7", std::nullopt, "start: shop issue 7"},
      // The current chat's project has no pull request 42: the title words decide.
      {"#42 login", "/web", "ask_start: shop pr 42 | shop pr 42, shop issue 7"},
      {"ticket twelve", std::nullopt, "ask_start: blog pr 42 | blog pr 42, blog issue 3"},
      {"fix the login bug", std::nullopt, "ask_start: shop pr 42 | shop pr 42, shop issue 7"},
      {"please start the new one", std::nullopt, ""},
      {"pr 7", std::nullopt, ""},
      {"safari columns page", std::nullopt, ""},  // a third of the words at most
  };
  // Turns a match into one line of text so the table can compare it whole. The part after the bar
  // appears only when there are options to choose from.
  auto described = [](const std::optional<StartMatch>& match) -> std::string {
    if (!match) return "";
    auto one = [](const StartCandidate& start) {
      return start.project + " " + start.kind + " " + std::to_string(start.number);
    };
    std::string text = match->decision + ": " + one(match->target);
    if (match->options.empty()) return text;
    text += " |";
    for (std::size_t at = 0; at < match->options.size(); ++at)
      text += (at ? ", " : " ") + one(match->options[at]);
    return text;
  };
  for (const Case& c : cases)
    EXPECT_EQ(described(match_github_start(c.words, candidates_with_current(c.current_folder), listing())),
              c.expected)
        << c.words;
  // Without a lookup function even an exact number matches nothing.
  EXPECT_FALSE(match_github_start("pull request 42", candidates_with_current(std::nullopt), {}));
}

}  // namespace
}  // namespace lumo::snapshot
