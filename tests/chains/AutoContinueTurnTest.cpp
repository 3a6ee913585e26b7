// The continuation after a usage limit with the real Claude Code against the fake model server:
// the model API answers as a subscription at its limit does (a 429 with the unified rate-limit
// headers, signed in with an OAuth token), Claude Code ends the turn with its own limit text, and
// the turn runner saves the continuation with the reset time that text names. The passes of the
// continuation thread run on a clock the test moves: past the reset the chat goes on by itself in
// a real turn, at most three times in a row, and a continuation found over 12 hours late only
// tells the chat.
#include "chains/AutoContinue.h"
#include "chains/LoopTurns.h"
#include "chains/ProjectRead.h"

#include "FakeClock.h"
#include "RecordedAnalytics.h"
#include "TurnFixture.h"
#include "store/AutoResumeList.h"

namespace lumo::chains {
namespace {

namespace fs = std::filesystem;
using ContinueJson = turn::test::Json;

class AutoContinueTurnTest : public turn::test::TurnFixture {
 protected:
  AutoContinueTurnTest() {
    chain_hooks = &hooks;
    // Two hours from now on the minute, as the limit's reset header gives it in seconds.
    reset_s = (base::Clock::system().now_unix_ms() / 1000 + 7200) / 60 * 60;
  }
  ~AutoContinueTurnTest() override {
    if (continuing) continuing->stop();
  }

  // The limit answer Claude Code gets from the model API; after `times` of them (none: always) the
  // step answers with a reply.
  ContinueJson limit_step(std::optional<int> times) const {
    const std::string reset = std::to_string(reset_s);
    ContinueJson error = {{"status", 429},
                          {"type", "rate_limit_error"},
                          {"message", "This request would exceed your account's rate limit. Please try again later."},
                          {"headers", {{"anthropic-ratelimit-unified-status", "rejected"},
                                       {"anthropic-ratelimit-unified-reset", reset},
                                       {"anthropic-ratelimit-unified-5h-status", "rejected"},
                                       {"anthropic-ratelimit-unified-5h-reset", reset},
                                       {"anthropic-ratelimit-unified-5h-utilization", "1.0"},
                                       {"anthropic-ratelimit-unified-representative-claim", "five_hour"}}}};
    if (times) error["times"] = *times;
    return {{"error", error}, {"text", "Picked up where I was and finished."}};
  }

  // Serves the steps with Claude Code signed in to a subscription, and makes the continuations.
  void serve_limited(ContinueJson steps) {
    serve(ContinueJson{{"side", "Title"}, {"steps", std::move(steps)}}.dump());
    for (auto& [key, value] : account.env) {
      if (key != "ANTHROPIC_API_KEY") continue;
      key = "CLAUDE_CODE_OAUTH_TOKEN";
      value = "sk-ant-oat01-fake-token";
    }
    loop_turns.emplace(*runner, nullptr);
    continuing.emplace(AutoContinueServices{data, clock, log, &windows, &analytics}, *loop_turns);
    hooks.set_auto_continue(*continuing);
  }

  std::uint64_t reset_ms() const { return reset_s * 1000; }
  std::vector<records::Plan> plans() const { return store::read_auto_resumes(data); }
  void pass_at(std::uint64_t now) {
    clock.set_wall(now);
    continuing->auto_resume_pass();
    continuing->stop();
  }
  std::vector<ContinueJson> entries_of(std::string_view sid, std::string_view kind) {
    std::vector<ContinueJson> found;
    for (const ContinueJson& entry : transcript(sid))
      if (entry.value("kind", "") == kind) found.push_back(entry);
    return found;
  }
  // Whether the model request asks the agent to go on after the reset.
  static bool asks_to_continue(const ContinueJson& body) {
    const std::string quoted = ContinueJson(std::string(kContinueRequest)).dump();
    return body.dump().find(quoted.substr(1, quoted.size() - 2)) != std::string::npos;
  }

  std::uint64_t reset_s = 0;
  lumo::testing::FakeClock clock;
  lumo::testing::RecordedAnalytics analytics;
  ProjectReadChats read_chats;
  ProjectReadHooks hooks{read_chats};
  std::optional<RunnerLoopTurns> loop_turns;
  std::optional<AutoContinue> continuing;
};

TEST_F(AutoContinueTurnTest, TheLimitSavesItsResetAndTheChatGoesOnByItselfOnceItHasPassed) {
  serve_limited(ContinueJson::array({limit_step(1), {{"text", "Picked up where I was and finished."}}}));
  const records::Session made = make_chat();
  turn::TurnReply first = runner->start_turn(project.string(), made.id, "Write the notes.", true, true, std::nullopt, {});

  // Claude Code's own limit text names the reset; the turn saved the continuation with it.
  ASSERT_TRUE(first.failure) << first.text;
  EXPECT_TRUE(first.failure->starts_with("Claude Code is at its usage limit — Lumo continues this chat at "))
      << *first.failure;
  ASSERT_EQ(plans().size(), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(plans()[0], (records::Plan{project.string(), made.id, "claude", "default", reset_ms(), 0}));
  const auto waits = entries_of(made.id, "limit_wait");
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0]["at"], reset_ms());
  EXPECT_EQ(waits[0]["text"], "Claude Code hit its usage limit.");

  // A minute's grace past the reset: at 59 seconds nothing moves, at 60 the chat goes on.
  pass_at(reset_ms() + 59'999);
  EXPECT_EQ(plans().size(), 1u);
  EXPECT_EQ(model_requests().size(), 1u);
  pass_at(reset_ms() + 60'000);
  EXPECT_TRUE(plans().empty());
  const std::vector<ContinueJson> asked = model_requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asks_to_continue(asked[0]));
  EXPECT_TRUE(asks_to_continue(asked[1]));
  const auto resumed = entries_of(made.id, "resumed");
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0]["text"], "Your Claude Code usage limit reset — Lumo continued this chat.");
  const auto replies = entries_of(made.id, "agent");
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back()["text"], "Picked up where I was and finished.");
  for (const ContinueJson& entry : entries_of(made.id, "user"))
    EXPECT_EQ(entry.value("text", ""), "Write the notes.") << "the continuation is not the user's message";
  EXPECT_EQ(analytics.actions(), std::vector<std::string>{R"(resume_auto {"harness":"claude"})"});
}

TEST_F(AutoContinueTurnTest, AChatStillAtItsLimitIsContinuedThreeTimesInARowAndNoMore) {
  serve_limited(ContinueJson::array({limit_step(std::nullopt), limit_step(std::nullopt), limit_step(std::nullopt),
                                     limit_step(std::nullopt), limit_step(std::nullopt)}));
  const records::Session made = make_chat();
  (void)runner->start_turn(project.string(), made.id, "Write the notes.", true, true, std::nullopt, {});
  ASSERT_EQ(plans().size(), 1u) << ::testing::PrintToString(log.lines());

  // Each continuation is a pass of its own, past the account's half-minute pause.
  for (std::uint32_t n = 1; n <= 3; ++n) {
    pass_at(reset_ms() + 60'000 + n * 31'000);
    ASSERT_EQ(model_requests().size(), n + 1) << n;
    EXPECT_TRUE(asks_to_continue(model_requests()[n])) << n;
    if (n < 3) {
      ASSERT_EQ(plans().size(), 1u) << n;
      EXPECT_EQ(plans()[0].tries, n);
    }
  }
  EXPECT_TRUE(plans().empty());
  pass_at(reset_ms() + 60'000 + 4 * 31'000);
  EXPECT_EQ(model_requests().size(), 4u);
  EXPECT_EQ(entries_of(made.id, "resumed").size(), 3u);
  EXPECT_EQ(entries_of(made.id, "limit_wait").size(), 3u);
  bool told = false;
  for (const ContinueJson& entry : transcript(made.id))
    told = told || entry.dump().find("is still at its usage limit after Lumo continued this chat 3 times") !=
                       std::string::npos;
  EXPECT_TRUE(told) << ContinueJson(transcript(made.id)).dump();
}

TEST_F(AutoContinueTurnTest, AContinuationOverTwelveHoursLateOnlyTellsTheChat) {
  serve_limited(ContinueJson::array({limit_step(std::nullopt), limit_step(std::nullopt)}));
  const records::Session made = make_chat();
  (void)runner->start_turn(project.string(), made.id, "Write the notes.", true, true, std::nullopt, {});
  ASSERT_EQ(plans().size(), 1u) << ::testing::PrintToString(log.lines());

  pass_at(reset_ms() + 43'200'001);
  EXPECT_TRUE(plans().empty());
  EXPECT_EQ(model_requests().size(), 1u);
  EXPECT_TRUE(entries_of(made.id, "resumed").empty());
  const auto interrupted = entries_of(made.id, "interrupted");
  ASSERT_EQ(interrupted.size(), 1u);
  EXPECT_EQ(interrupted[0]["text"], "Your Claude Code usage limit reset while Lumo was closed.");
  EXPECT_EQ(interrupted[0]["continue"], std::string(kContinueRequest));
  bool done = false;
  for (const ContinueJson& event : windows.session_events()) done = done || event == ContinueJson{{"kind", "turn_done"}};
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace lumo::chains
