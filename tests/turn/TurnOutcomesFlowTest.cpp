// A usage limit in a real Claude Code turn: the turn goes on with the next account, handing the
// conversation over, or ends with what to do next when there is none.
#include "TurnFixture.h"

#include "harness/accounts/AccountRecords.h"
#include "harness/accounts/AccountStore.h"
#include "harness/accounts/ChatCosts.h"
#include "platform/ProjectKey.h"

#include <fmt/format.h>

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
  std::optional<std::uint64_t> recorded_limit_reset(records::HarnessId, std::string_view, std::uint64_t) override {
    return std::nullopt;
  }
  // The accounts have no folders of their own here: a session can't be carried over.
  bool copy_claude_session(std::string_view, std::string_view, std::string_view, std::string_view) override {
    return false;
  }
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

// The application's account store: "work" is the configuration folder Claude Code runs in here,
// "spare" a folder of its own.
class StoredAccountsFlowTest : public TurnFixture {
 public:
  StoredAccountsFlowTest() {
    accounts = &store_accounts;
    add("work", agent_home / ".claude");
    add("spare", home.path() / "spare");
  }
  void add(std::string name, const fs::path& folder) {
    EXPECT_TRUE(store.change_accounts(records::HarnessId::Claude, [&](std::vector<records::Account>& all) -> Result<bool> {
      all.push_back(harness::new_account(records::HarnessId::Claude, name, folder.string(),
                                         static_cast<std::uint32_t>(all.size() + 1)));
      return true;
    }));
  }
  harness::AccountStore store{harness::AccountStoreOptions{.home = home.path()}, base::Clock::system(), log};
  harness::ChatCosts costs;
  StoreTurnAccounts store_accounts{store, data, costs};
};

// Claude Code's session goes along to the next account: the turn resumes it there, with no
// conversation handed over, and the windows hear of the chat's new account.
TEST_F(StoredAccountsFlowTest, AClaudeSessionIsCarriedToTheNextAccount) {
  const std::int64_t reset = static_cast<std::int64_t>(base::Clock::system().now_unix_ms() / 1000) + 2 * 3600;
  serve(fmt::format(R"({{"side":"Title","steps":[
    {{"error":{{"status":429,"type":"rate_limit_error","message":"Claude AI usage limit reached|{}","times":1}},
      "text":"Resumed on the spare account."}}]}})",
                    reset));
  records::Session made = make_chat();
  made.account = "work";
  store::save_session(data, project.string(), made);
  TurnReply reply = runner->start_turn(project.string(), made.id, "Summarise the notes.", true, true, std::nullopt, {});

  ASSERT_FALSE(reply.failure) << *reply.failure;
  EXPECT_EQ(reply.text, fmt::format("[Lumo: Claude Code account \"work\" hit its usage limit (resets {}); continued on "
                                    "account \"spare\".] Resumed on the spare account.",
                                    store.local_clock_text(static_cast<std::uint64_t>(reset) * 1000)));
  auto after = chat(made.id);
  ASSERT_TRUE(after && after->harness_session_id);
  EXPECT_EQ(after->account.value_or(""), "spare");
  const std::string key = *platform::claude_project_key(worktree.string());
  EXPECT_TRUE(fs::exists(home.path() / "spare" / "projects" / key / (*after->harness_session_id + ".jsonl")));
  for (const Json& request : model_requests())
    EXPECT_EQ(request.dump().find("Now the user's message:"), std::string::npos);
  EXPECT_EQ(store.find_account(records::HarnessId::Claude, "work")->limited_until,
            static_cast<std::uint64_t>(reset) * 1000);
  bool announced = false;
  for (const Json& changed : windows.payloads("lumo://session-changed"))
    announced = announced || changed["account"] == "spare";
  EXPECT_TRUE(announced);
}

}  // namespace
}  // namespace lumo::turn::test
