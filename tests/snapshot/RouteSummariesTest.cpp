// The router's line about each chat: its place, agent and title, what it is about, its tasks and
// the user's last request, each cut to its length on one line, and the whole cut too.
#include "snapshot/RouteSummaries.h"

#include "../workspace/WorkspaceFixture.h"
#include "store/ChatFolders.h"
#include "store/Transcript.h"

#include "base/Text.h"
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::snapshot {
namespace {

using Json = nlohmann::ordered_json;

class RouteSummariesTest : public testing::WorkspaceTest {
 protected:
  RouteCandidate candidate(const std::string& sid, std::string title, std::string about) {
    return RouteCandidate{folder, "app", sid, std::move(title), "claude", "main", std::move(about)};
  }
  void say(const std::string& sid, const char* kind, std::string text) {
    store::append_transcript_entry(data, folder, sid, Json{{"kind", kind}, {"text", std::move(text)}});
  }
  std::vector<CandidateSummary> summaries(const std::vector<RouteCandidate>& candidates,
                                          std::vector<std::string> labels) {
    return route_candidate_summaries(data, candidates, std::move(labels), [](std::string_view) {
      return std::vector<Json>{};
    });
  }
};

TEST_F(RouteSummariesTest, EachPartCutToItsLength) {
  const std::string busy = add_chat("main");
  testing::write_text(*store::session_dir(data, folder, busy) / "tasks.json", "[{\"content\":\"write\n tests\"}]");
  say(busy, "user", "an older request");
  say(busy, "user", "  please   fix\nthe login ");
  say(busy, "agent", "done");

  const std::string quiet = add_chat("main");
  say(quiet, "user", "long ago");
  for (int i = 0; i < 6; ++i) say(quiet, "agent", "working");

  const std::string wordy = add_chat("main");
  say(wordy, "user", std::string(300, 'r'));
  testing::write_text(*store::session_dir(data, folder, wordy) / "tasks.json", std::string(300, 'k'));

  auto result = summaries({candidate(busy, "Login", "the sign-in\tflow"), candidate(quiet, std::string(100, 't'), " \n "),
                           candidate(wordy, std::string(90, 't'), std::string(300, 'a')), candidate("none", "", "")},
                          {"A", "B", "C", "D"});
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[0], (CandidateSummary{"A", busy, folder,
                                         "project app, workspace main, agent claude, title \"Login\"; about: the "
                                         "sign-in flow; tasks: [{\"content\":\"write tests\"}]; last request: please "
                                         "fix the login"}));
  EXPECT_EQ(result[1].summary, "project app, workspace main, agent claude, title \"" + std::string(90, 't') + "…\"");
  const std::string wordy_whole = "project app, workspace main, agent claude, title \"" + std::string(90, 't') +
                                  "\"; about: " + std::string(220, 'a') + "…; tasks: " + std::string(160, 'k') +
                                  "…; last request: " + std::string(140, 'r') + "…";
  ASSERT_GT(base::scalar_count(wordy_whole), 690u);
  EXPECT_EQ(result[2].summary, std::string(base::first_scalars(wordy_whole, 690)) + "…");
  EXPECT_EQ(result[3].summary, "project app, workspace main, agent claude, title \"\"");
}

TEST_F(RouteSummariesTest, PairingStopsAtTheShorterList) {
  std::vector<RouteCandidate> five(5, candidate("x", "t", ""));
  EXPECT_EQ(summaries(five, {"1", "2", "3", "4"}).size(), 4u);
  EXPECT_EQ(summaries({candidate("x", "t", "")}, {"1", "2"}).size(), 1u);
}

}  // namespace
}  // namespace lumo::snapshot
