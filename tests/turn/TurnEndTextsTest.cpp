// The checks at a turn's end: the summary of the turn read from the chat's events, whether the
// agent worked with GitHub, and the turn's outcome and timings as analytics gets them.
#include "turn/PullRequestCheck.h"
#include "turn/StopSummary.h"
#include "turn/TurnRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {
namespace {

using Json = nlohmann::ordered_json;

TEST(CurrentTurnSummary, ReadsTheEventsAfterTheTurnsStart) {
  const std::vector<Json> events = {
      {{"kind", "user"}, {"text", "earlier request"}},
      {{"kind", "files"}, {"files", {{{"path", "old/gone.txt"}}}}},
      {{"kind", "agent"}, {"text", "Done.\nLUMO-SAY: the old turn"}},
      {{"kind", "user"}, {"text", "this request"}},
      {{"kind", "user"}, {"text", "a spoken line"}, {"said", true}},
      {{"kind", "files"}, {"files", {{{"path", "src/a.cpp"}}, {{"path", "b.h"}}, {{"path", 7}}, "x"}}},
      {{"kind", "agent"}, {"text", "**LUMO-SAY:** first word"}},
      {{"kind", "files"}, {"files", {{{"path", "other/a.cpp"}}, {{"path", "c/"}}}}},
      {{"kind", "agent"}, {"text", "No marker here."}},
      {{"kind", "agent"}, {"text", "LUMO-SAY: spoken reply"}, {"said", true}},
      {{"kind", "files"}, {"files", "not a list"}},
  };
  const TurnSummary summary = current_turn_summary(events);
  EXPECT_EQ(summary.files, (std::vector<std::string>{"a.cpp", "b.h", "c/"}));
  EXPECT_EQ(summary.said, "first word");

  // Without a start every event belongs to the turn; a chain step starts one.
  EXPECT_EQ(current_turn_summary({events[1]}).files, (std::vector<std::string>{"gone.txt"}));
  EXPECT_TRUE(current_turn_summary({events[1], {{"kind", "chain"}, {"ev", "step"}}}).files.empty());
  EXPECT_EQ(current_turn_summary({events[1], {{"kind", "chain"}, {"ev", "done"}}}).files.size(), 1u);
  EXPECT_EQ(current_turn_summary({}), TurnSummary{});
}

TEST(PullRequestCheck, LooksOnlyAtThisTurnsToolEntries) {
  const auto tool = [](const char* text, std::uint64_t ts) { return Json{{"kind", "tool"}, {"text", text}, {"ts", ts}}; };
  const struct {
    std::vector<Json> entries;
    bool touched;
  } cases[] = {
      {{tool("Bash: git push -u origin lumo/notes", 1000)}, true},
      {{tool("Bash: gh pr create --fill", 1500)}, true},
      {{tool("Bash: git merge main", 2000)}, true},
      {{tool("Bash: gh api repos/o/r/pulls", 1000)}, true},
      {{tool("Bash: git push", 999)}, false},  // an earlier turn's
      {{tool("Bash: git status", 1000), {{"kind", "agent"}, {"text", "I ran git push"}, {"ts", 1000}}}, false},
      {{{{"kind", "tool"}, {"text", "Bash: git push"}}}, false},  // no time: not this turn's
      {{}, false},
  };
  for (const auto& row : cases) EXPECT_EQ(turn_touched_pull_request(row.entries, 1000), row.touched) << Json(row.entries).dump();
}

TEST(TurnAnalytics, OutcomeAndTimings) {
  const struct {
    TurnReport report;
    std::string_view outcome;
  } cases[] = {
      // A failure passed on as it came: only the agent's own words about being too old count.
      {{.failure = "Claude Code isn't logged in. Open its login"}, "error"},
      {{.failure = "Claude Code is too old for this model."}, "update_needed"},
      {{.failure = "Codex is at its usage limit — Lumo continues"}, "error"},
      {{.failure = "[Lumo: Codex account \"a\" hit its usage limit (resets 3:05pm); continued on account \"b\".] acp: boom"},
       "error"},
      {{.failure = "acp: boom"}, "error"},
      // The outcome the recovery told decides, whatever words its text holds.
      {{.failure = "Claude Code isn't logged in. Open its login", .outcome = FailureKind::NotSignedIn}, "login_needed"},
      {{.failure = "Claude Code is too old for this model.", .outcome = FailureKind::ClaudeTooOld}, "update_needed"},
      {{.failure = "Codex account is at its usage limit (resets later): Not logged in",
        .outcome = FailureKind::ExpiredAccount},
       "limit"},
      {{.failure = "Gemini CLI's Google key or sign-in was refused: usage limit", .outcome = FailureKind::ProviderSignIn},
       "error"},
      // The stop fact decides, not the reply's words.
      {{.reply = "Stopped. Before that: half", .stopped = true}, "stopped"},
      {{.reply = "Stopped.", .stopped = true}, "stopped"},
      {{.reply = "Stopped. The server is down now."}, "ok"},
      {{.reply = "It broke", .is_error = true}, "error"},
      {{.reply = "Done."}, "ok"},
  };
  for (const auto& row : cases) EXPECT_EQ(turn_outcome_label(row.report), row.outcome);
  EXPECT_EQ(ms_after(1000, std::nullopt), std::nullopt);
  EXPECT_EQ(ms_after(1000, 1250), 250u);
  EXPECT_EQ(ms_after(1000, 900), 0u);
}

}  // namespace
}  // namespace lumo::turn
