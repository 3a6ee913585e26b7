#include "harness/accounts/AccountLimits.h"
#include "harness/detail/AgentJsonReaders.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "ListedAccounts.h"
#include "TempDir.h"
#include "harness/accounts/AccountStore.h"
#include "platform/ProjectKey.h"
#include "store/ProjectFolders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lumo::harness {
namespace {

using records::HarnessId;
using ::testing::ElementsAre;
using json = nlohmann::ordered_json;

TEST(AccountLimits, MarkingChangesOnlyTheNamedAccountAndAlwaysSaves) {
  testing::TempDir home;
  testing::ListedAccounts accounts(home.path());
  accounts.add(HarnessId::Claude, "work");
  accounts.add(HarnessId::Codex, "work");
  accounts.add(HarnessId::Claude, "spare").state = "expired";

  mark_account_limited_until(accounts, accounts, HarnessId::Claude, "work", 5000);
  EXPECT_EQ(accounts.accounts[0].state, "limited");
  EXPECT_EQ(accounts.accounts[0].limited_until, 5000u);
  EXPECT_EQ(accounts.accounts[1].state, "ok");

  mark_account_expired(accounts, accounts, HarnessId::Claude, "work");
  EXPECT_EQ(accounts.accounts[0].state, "expired");
  EXPECT_FALSE(accounts.accounts[0].limited_until);

  const auto before = accounts.accounts;
  mark_account_limited_until(accounts, accounts, HarnessId::Claude, "nobody", 1);
  EXPECT_EQ(accounts.accounts, before);
  EXPECT_EQ(accounts.saves, 3);
}

// The built-in account is not stored until something about it differs: its limit does, and is
// kept.
TEST(AccountLimits, TheBuiltInAccountKeepsItsLimitInTheStore) {
  testing::TempDir home;
  testing::FakeClock clock(1'000'000);
  testing::CaptureLogger log;
  AccountStore store(AccountStoreOptions{.home = home.path()}, clock, log);
  mark_account_limited_until(store, store, HarnessId::Claude, "default", 5'000'000);
  auto marked = store.find_account(HarnessId::Claude, "default");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->state, "limited");
  EXPECT_EQ(marked->limited_until, 5'000'000u);
  EXPECT_EQ(earliest_limit_reset(store, HarnessId::Claude), 5'000'000u);
  EXPECT_EQ(store.next_ok_account(HarnessId::Claude, "spare"), std::nullopt);

  mark_account_expired(store, store, HarnessId::Claude, "default");
  EXPECT_EQ(store.find_account(HarnessId::Claude, "default")->state, "expired");
}

TEST(AccountLimits, TheEarliestResetAmongLimitedAccounts) {
  testing::TempDir home;
  testing::ListedAccounts accounts(home.path());
  EXPECT_FALSE(earliest_limit_reset(accounts, HarnessId::Claude));
  accounts.add(HarnessId::Claude, "a").limited_until = 9000;
  accounts.add(HarnessId::Claude, "b").limited_until = 7000;
  accounts.add(HarnessId::Codex, "c").limited_until = 1000;
  EXPECT_EQ(earliest_limit_reset(accounts, HarnessId::Claude), 7000u);
}

TEST(AccountLimits, AClaudeSessionFileIsCarriedToAnotherAccount) {
  testing::TempDir home;
  testing::TempDir project;
  testing::TempDir work_home;
  testing::ListedAccounts accounts(home.path());
  accounts.add(HarnessId::Claude, "work").home = work_home.path().string();
  const std::string key = *platform::claude_project_key(project.path().string());
  const auto source = home.path() / ".claude/projects" / key / "0b8f6e2a.jsonl";
  std::filesystem::create_directories(source.parent_path());
  std::ofstream(source) << "{\"type\":\"user\"}\n";
  const auto target = work_home.path() / "projects" / key / "0b8f6e2a.jsonl";
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target) << "old";

  EXPECT_TRUE(copy_claude_session_to_account(accounts, project.path().string(), "0b8f6e2a", std::nullopt, "work"));
  std::ifstream copied(target);
  std::string line;
  std::getline(copied, line);
  EXPECT_EQ(line, "{\"type\":\"user\"}");

  EXPECT_FALSE(copy_claude_session_to_account(accounts, project.path().string(), "missing", std::nullopt, "work"));
  EXPECT_FALSE(copy_claude_session_to_account(accounts, project.path().string(), "../0b8f6e2a", std::nullopt, "work"));
  EXPECT_FALSE(copy_claude_session_to_account(accounts, "/no/such/project", "0b8f6e2a", std::nullopt, "work"));
}

TEST(AgentJsonReaders, SmallReaders) {
  EXPECT_EQ(logged_in_flag(json::parse(R"({"loggedIn":true,"authMethod":"claude.ai"})")), true);
  EXPECT_EQ(logged_in_flag(json::parse(R"({"loggedIn":"yes"})")), std::nullopt);
  EXPECT_EQ(logged_in_flag(json::parse("[]")), std::nullopt);
  EXPECT_THAT(json_object_keys(json::parse(R"({"b":1,"a":2})")), ElementsAre("b", "a"));
  EXPECT_TRUE(json_object_keys(json::parse("[1]")).empty());
  EXPECT_EQ(opencode_models_map({"m2", "m1"}).dump(), R"({"m2":{"name":"m2"},"m1":{"name":"m1"}})");
  EXPECT_EQ(json(pi_models_list({"m2", "m1"})).dump(), R"([{"id":"m2"},{"id":"m1"}])");
}

TEST(RecentProjectEntry, NameOrTheFoldersLastComponent) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(store::recent_project_entry(json::parse(R"({"folder":"/src/app","name":"App"})")), (Pair{"App", "/src/app"}));
  EXPECT_EQ(store::recent_project_entry(json::parse(R"({"folder":"/src/app/"})")), (Pair{"app", "/src/app/"}));
  EXPECT_EQ(store::recent_project_entry(json::parse(R"({"folder":"C:\\work\\site","name":3})")),
            (Pair{"site", "C:\\work\\site"}));
  EXPECT_EQ(store::recent_project_entry(json::parse(R"({"folder":"C:\\"})")), (Pair{"", "C:\\"}));
  EXPECT_EQ(store::recent_project_entry(json::parse(R"({"folder":"/"})")), (Pair{"", "/"}));
  EXPECT_EQ(store::recent_project_entry(json::parse(R"({"name":"x"})")), std::nullopt);
}

}  // namespace
}  // namespace lumo::harness
