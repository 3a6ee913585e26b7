/*
 * Checks how the project of a new chat is settled: which recent projects are offered and under
 * what labels, how a returned label and decision become a project, a question or an unnamed chat,
 * and how the words of a request are matched to project names. Times are offsets from a fixed now,
 * so the real clock plays no part. The edit distances are tested on their own, first with known
 * pairs and then on random words against a plain computation of the full table.
 */
#include "voice/live/ProjectCandidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace lumo::voice::live {
namespace {

constexpr std::uint64_t kOneDayMs = 86'400'000;
// Far enough from zero that taking 30 days off does not wrap the unsigned value.
constexpr std::uint64_t kNow = 100 * kOneDayMs;

TEST(ProjectCandidatesTest, ChoicesKeepRecentProjectsAndTellNamesApart) {
  const std::vector<RecentProjectTimes> projects{
      {"Api", "/a/Api", kNow - 13 * kOneDayMs, 0},
      {"api", "/b/api", 0, kNow - kOneDayMs},
      {"web", "/c/web", kNow - 14 * kOneDayMs, kNow - 20 * kOneDayMs},  // 14 days: too old
      {"old", "/d/old", kNow - 30 * kOneDayMs, 0},                      // too old, but the current project
      {"api", "/", kNow + kOneDayMs, 0},                                // used "later" than now: 0 elapsed
  };
  // A project's age comes from the later of its two times: web's are 14 and 20 days old, so it
  // counts as 14 and drops out, while Api at 13 stays. Names that differ only in case count as the
  // same and get their parent folder's name added; the root folder has none, which leaves "api
  // ()". The input order is kept.
  EXPECT_EQ(new_chat_project_choices(projects, std::string("/d/old"), kNow),
            (std::vector<ProjectChoice>{{"Api (a)", "/a/Api"}, {"api (b)", "/b/api"}, {"old", "/d/old"},
                                        {"api ()", "/"}}));
  // With no current project, old loses its exemption from the age limit and three of the four
  // remain.
  EXPECT_EQ(new_chat_project_choices(projects, std::nullopt, kNow).size(), 3u);
}

TEST(ProjectCandidatesTest, ResolvesTheBackendsAnswer) {
  using K = NewChatProject::Kind;
  // Seven labels, so the rows that fall back to asking also show that the whole list is offered,
  // not a shortened one.
  const std::vector<std::string> labels{"api", "web", "docs", "a4", "a5", "a6", "a7"};
  // The label and the decision are compared without regard to case or outer spaces. Agreement, or
  // "unnamed" from the only one given, settles it; two different projects lead to a question
  // between them, and "unnamed" against web asks about web alone. When neither is known, all
  // labels are offered.
  struct Case {
    std::optional<std::string> label, decision;
    NewChatProject expected;
  } cases[] = {
      {"unnamed", std::nullopt, {K::Unnamed, {}}},
      {" UNNAMED ", "unnamed", {K::Unnamed, {}}},
      {std::nullopt, "unnamed", {K::Unnamed, {}}},
      {"unnamed", "web", {K::Ask, {"web"}}},
      {"WEB", " web ", {K::Project, {"web"}}},
      {"api", "web", {K::Ask, {"api", "web"}}},
      {"nothing", "else", {K::Ask, labels}},
      {std::nullopt, std::nullopt, {K::Ask, labels}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_new_chat_project(c.label, c.decision, labels), c.expected);
  EXPECT_EQ(resolve_new_chat_project("x", std::nullopt, {"a", "b"}), (NewChatProject{K::Ask, {"a", "b"}}));
}

TEST(ProjectCandidatesTest, MatchesRequestWordsAgainstProjectNames) {
  const std::vector<ProjectPair> projects{
      {"myapp", "/p/myapp"}, {"frontends", "/p/frontends"}, {"core", "/p/core"},
      {"api", "/p/api"},     {"MyApp", "/p/myapp"},         {"Ünïcode", "/p/u"},
  };
  // A string is the one folder chosen, which is the preferred folder when nothing matches; a list
  // holds the names to choose from when several folders match.
  struct Case {
    std::string request;
    ProjectCandidates expected;
  } cases[] = {
      {"open my app", std::string("/p/myapp")},           // the joined pair, once for the shared folder
      {"fix the frontend please", std::string("/p/frontends")},  // one letter missing
      {"work on core", std::string("/p/core")},
      {"work on cure", std::string("/pref")},               // four letters: exact only
      {"the api thing", std::string("/pref")},              // three letters: never
      {"ÜNÏCODE", std::string("/p/u")},
      {"myapp and core", std::vector<std::string>{"myapp", "core"}},
      {"", std::string("/pref")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(new_chat_project_candidates(c.request, projects, std::string("/pref"), "/default"), c.expected)
        << c.request;
  }
  // No words to match and no preferred folder leave the default.
  EXPECT_EQ(new_chat_project_candidates("?!", projects, std::nullopt, "/default"), ProjectCandidates("/default"));
}

TEST(ProjectCandidatesTest, EditDistanceCountsCharacters) {
  EXPECT_EQ(char_edit_distance("kitten", "sitting"), 3u);
  // The ü takes two bytes in UTF-8, so a count by bytes would give 2.
  EXPECT_EQ(char_edit_distance("über", "uber"), 1u);
  EXPECT_EQ(char_edit_distance("", "abc"), 3u);
}

// The bounded form works out only a band of the table: it agrees with the whole table wherever the
// distance is within the limit, and says limit + 1 otherwise.
TEST(ProjectCandidatesTest, BoundedEditDistanceAgreesWithinItsLimit) {
  // Words come as lists of characters, so a letter of several bytes is one unit. d[i][j] is the
  // distance between the first i characters of x and the first j of y.
  auto whole_table = [](const std::vector<std::string>& x, const std::vector<std::string>& y) {
    std::vector<std::vector<std::size_t>> d(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
    for (std::size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i)
      for (std::size_t j = 1; j <= y.size(); ++j)
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
    return d[x.size()][y.size()];
  };
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937 random(11);
  const std::vector<std::string> letters = {"a", "b", "c", " ", "Ä", "é"};
  auto word = [&] {
    // Lengths run from 0 to 9, so empty words occur and no distance exceeds 9.
    std::vector<std::string> chars(random() % 10);
    for (std::string& c : chars) c = letters[random() % letters.size()];
    return chars;
  };
  auto joined = [](const std::vector<std::string>& chars) {
    std::string text;
    for (const std::string& c : chars) text += c;
    return text;
  };
  for (int i = 0; i < 2000; ++i) {
    const std::vector<std::string> x = word();
    const std::vector<std::string> y = word();
    const std::size_t d = whole_table(x, y);
    EXPECT_EQ(char_edit_distance(joined(x), joined(y)), d) << joined(x) << " / " << joined(y);
    // For a distance of 3, limit 1 gives 2, limit 2 gives 3, and limits from 3 up give the true 3.
    // Limits 9 and 10 are never below the distance, so there the exact value is always expected.
    for (std::size_t limit = 0; limit <= 10; ++limit)
      EXPECT_EQ(char_edit_distance_within(joined(x), joined(y), limit), d <= limit ? d : limit + 1)
          << joined(x) << " / " << joined(y) << " within " << limit;
  }
}

}  // namespace
}  // namespace lumo::voice::live
