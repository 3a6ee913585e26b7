// A usage limit in a real Claude Code turn: the turn goes on with the next account, handing the
// conversation over, or ends with what to do next when there is none.
#include "TurnFixture.h"

namespace lumo::turn::test {
namespace {

// Two subscription accounts of Claude Code, "work" and "spare", as the account store would list
// them; the marks it was given.
class TwoAccounts final : public TurnAccounts {
 public:
  bool spare_usable = true;
  std::vector<std::string> limited;
  void mark_limited(records::HarnessId, std::string_view account, std::uint64_t) override {
    limited.emplace_back(account);
  }
  void mark_expired(records::HarnessId, std::string_view) override {}
  std::size_t account_count(records::HarnessId) override { return 2; }
  bool is_api_account(records::HarnessId, std::string_view) override { return false; }
  std::optional<NextAccount> next_ok_account(records::HarnessId, std::string_view current) override {
    if (!spare_usable || current == "spare") return std::nullopt;
    return NextAccount{"spare", "spare", false};
  }
  std::optional<std::uint64_t> earliest_limit_reset(records::HarnessId) override { return std::nullopt; }
  std::string clock_text(std::uint64_t) override { return "3:00pm"; }
};

class TurnOutcomesFlowTest : public TurnFixture {
 public:
  TurnOutcomesFlowTest() { accounts = &two; }
  TwoAccounts two;
};

// The first request hits the limit; the handed-over one (it carries the conversation) is answered.
const char* kLimitScript = R"({"side":"Title",
  "rules":[{"contains":"Now the user's message:","reply":{"text":"Continued on the spare account."}}],
  "steps":[{"error":{"status":429,"type":"rate_limit_error","message":"You've hit your limit · resets 3pm"}}]})";

TEST_F(TurnOutcomesFlowTest, AUsageLimitMovesTheTurnToTheNextAccount) {
  serve(kLimitScript);
  records::Session made = make_chat();
  made.account = "work";
  store::save_session(data, project.string(), made);
  TurnReply reply = runner->start_turn(project.string(), made.id, "Summarise the notes.", true, true, std::nullopt, {});

  ASSERT_FALSE(reply.failure) << *reply.failure;
  EXPECT_EQ(reply.text,
            "[Lumo: Claude Code account \"work\" hit its usage limit (resets 3:00pm); continued on account \"spare\" "
            "with a handoff.] Continued on the spare account.");
  EXPECT_EQ(two.limited, std::vector<std::string>{"work"});
  EXPECT_EQ(chat(made.id)->account.value_or(""), "spare");
  bool switch_recorded = false;
  for (const Json& entry : transcript(made.id))
    if (entry["kind"] == "account_switch")
      switch_recorded = entry["from"] == "work" && entry["to"] == "spare" && entry["resets"].get<std::int64_t>() > 0;
  EXPECT_TRUE(switch_recorded);
  for (const Json& event : windows.session_events())
    if (event["kind"] == "account_switch") {
      EXPECT_FALSE(event.contains("from")) << event.dump();
    }
}

TEST_F(TurnOutcomesFlowTest, AUsageLimitWithNoOtherAccountSaysWhatToDo) {
  two.spare_usable = false;
  serve(kLimitScript);
  records::Session made = make_chat();
  made.account = "work";
  store::save_session(data, project.string(), made);
  TurnReply reply = runner->start_turn(project.string(), made.id, "Summarise the notes.", true, true, std::nullopt, {});

  ASSERT_TRUE(reply.failure);
  EXPECT_EQ(*reply.failure,
            "Claude Code subscription is at its usage limit (resets later). Stopping — try again then, switch agent, "
            "or allow API fallback in Settings → General.");
  EXPECT_EQ(chat(made.id)->status, "error");
  const std::vector<Json> finished = windows.payloads(kTurnFinishedEvent);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["failed"], true);
  EXPECT_EQ(turns->running_turn(made.id), nullptr);
}

}  // namespace
}  // namespace lumo::turn::test
