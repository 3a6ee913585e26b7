// The seams the application's agent services realise with its own stores: the update guard
// behind the status cache and the usage refresh, the account store lifting a limit, and the
// vault holding the catalogues' API keys.
#include "app/AgentServices.h"

#include "app/QueueAnalytics.h"
#include "backend/AnalyticsQueue.h"
#include "base/Runtime.h"
#include "platform/DataFolder.h"
#include "store/EventSink.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/Uuid.h"
#include "harness/accounts/AccountRecords.h"
#include "harness/accounts/AccountStore.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/SecretServiceVaultStore.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"
#include "platform/Vault.h"
#include "records/Account.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace lumo::app {
namespace {

using records::Account;
using records::HarnessId;

// Runs the account store and the vault against a real keyring and a temporary home. The vault and
// the store are made in SetUp, once a session bus is known to exist, so both stay empty when the
// test is skipped.
class AgentServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      // Both macros return from SetUp. The variable's presence alone, whatever its value, turns
      // the skip into a failure, so a run that must cover the keyring can't pass without one.
      if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "no D-Bus session with a keyring";
      GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
    }
    // Made first because the test that writes accounts.json here uses an ofstream, which creates
    // no folders.
    std::filesystem::create_directories(dir / ".lumo");
    vault.emplace(keyring, dir / ".lumo" / "vault", clock, log);
    store = std::make_unique<harness::AccountStore>(
        harness::AccountStoreOptions{.home = dir.path(), .vault = &*vault}, clock, log);
  }
  // Runs after a skip or a failure in SetUp too, so it relies on the keyring alone and not on the
  // vault, which may be empty then.
  void TearDown() override { platform::remove_vault_entries(keyring); }

  testing::TempDir dir;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  // A fresh name for each test keeps its entries apart from those of other runs and of the user's
  // own keyring.
  platform::SecretServiceVaultStore keyring{"test.lumo." + base::new_uuid_v4()};
  std::optional<platform::Vault> vault;
  // Holds a pointer to the vault inside the optional above, so it is declared after it and
  // destroyed before it.
  std::unique_ptr<harness::AccountStore> store;
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns{clock, log, agent_processes, kept};
  harness::AgentUpdates updates{
      turns, clock, log, [] {
        // An empty list, not an absent one: the tests don't depend on which programs run on the
        // machine.
        return std::optional<std::vector<platform::RunningProgram>>(std::vector<platform::RunningProgram>{});
      }};
};

TEST_F(AgentServicesTest, TheStatusCacheQueuesWorkOnAnAgentUntilItsUpdateEnds) {
  GuardUpdateCheck check(updates);
  int ran = 0;
  // No update: the action is neither kept nor run; the caller runs it.
  EXPECT_FALSE(check.defer_until_update_done(HarnessId::Claude, [&] { ++ran; }));
  EXPECT_EQ(ran, 0);

  updates.set_agent_update_running(HarnessId::Claude, true);
  EXPECT_TRUE(check.agent_update_running(HarnessId::Claude));
  // The running flag belongs to one agent: Claude's update leaves Codex free.
  EXPECT_FALSE(check.agent_update_running(HarnessId::Codex));
  EXPECT_TRUE(check.defer_until_update_done(HarnessId::Claude, [&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  updates.set_agent_update_running(HarnessId::Claude, false);
  // The kept action runs before the call that ends the update returns. The count also shows that
  // the action refused earlier was not kept: had it been, ran would be 2.
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(check.agent_update_running(HarnessId::Claude));
}

TEST_F(AgentServicesTest, TheUsageRefreshLiftsALimitInTheAccountStore) {
  Account work = harness::new_account(HarnessId::Claude, "work", (dir / "work").string(), 1);
  work.state = "limited";
  // An hour ahead of the fake clock, so the limit can't have run out by itself and only the call
  // below can lift it.
  work.limited_until = clock.now_unix_ms() + 3'600'000;
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the store is asked for the account.
  std::ofstream(dir / ".lumo" / "accounts.json") << records::write_accounts_json({work});
  // Confirms the starting state; without it the "ok" below could pass with the limit never read.
  ASSERT_EQ(store->find_account(HarnessId::Claude, "work")->state, "limited");

  UsageRefreshSeams seams(updates, *store, log);
  seams.clear_account_limit(HarnessId::Claude, "work");
  auto lifted = store->find_account(HarnessId::Claude, "work");
  ASSERT_TRUE(lifted);
  EXPECT_EQ(lifted->state, "ok");
  EXPECT_EQ(lifted->limited_until, std::nullopt);
  EXPECT_TRUE(log.lines().empty());

  // The seam asks the same AgentUpdates object the test changes, so its answer follows the flag at
  // once.
  EXPECT_FALSE(seams.agent_update_running(HarnessId::Claude));
  updates.set_agent_update_running(HarnessId::Claude, true);
  EXPECT_TRUE(seams.agent_update_running(HarnessId::Claude));
  updates.set_agent_update_running(HarnessId::Claude, false);
}

TEST_F(AgentServicesTest, ACataloguesKeyComesFromTheVaultBeforeTheAccountsOwn) {
  Account connection = harness::new_account(HarnessId::Codex, "work", std::nullopt, 1);
  connection.kind = "api";
  connection.credential = "sk-in-the-record";
  // The vault and the record hold different texts, so the key returned tells which of them it came
  // from.
  ASSERT_TRUE(vault->vault_set(harness::account_vault_key("codex", "work"), "sk-in-the-vault"));
  EXPECT_EQ(connection_api_key(&*vault, connection), "sk-in-the-vault");

  // The copy keeps the kind and the credential and changes only the name, so the vault has no
  // entry under its key and the record's credential is used. A null vault gives the same fallback,
  // even for the account that has an entry.
  Account other = connection;
  other.name = "other";  // nothing kept for it
  EXPECT_EQ(connection_api_key(&*vault, other), "sk-in-the-record");
  EXPECT_EQ(connection_api_key(nullptr, connection), "sk-in-the-record");
}

class NoWindows final : public store::EventSink {
 public:
  void broadcast(std::string_view, std::string) override {}
};

// The agents' services as the application makes them, without a vault.
class AgentServicesWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = AgentServices::create({data, accounts, nullptr, children, turns, claude_processes, windows, runtime,
                                       clock, log, analytics});
    // A failed assertion leaves SetUp with services still null, which is why TearDown tests it.
    ASSERT_TRUE(made) << made.error().message();
    services = std::move(*made);
  }
  // The order matters: the services are stopped and destroyed while the runtime they were given
  // still exists, and only then is the runtime shut down.
  void TearDown() override {
    if (services) services->stop();
    services.reset();
    runtime.shutdown();
  }
  // Counts over the whole log, which is not emptied between steps: the test expects 0 after the
  // unchanged rewrite and 1 in total after the new e-mail.
  std::size_t sign_in_moves() const {
    std::size_t moves = 0;
    for (const std::string& line : log.lines())
      if (line.find("(default): sign-in moved") != std::string::npos) ++moves;
    return moves;
  }

  // Later members hold references to earlier ones, such as the queue to data and sender, so the
  // declaration order is also what keeps destruction in the right order.
  testing::TempDir dir;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data{dir.path(), clock, log};
  harness::AccountStore accounts{harness::AccountStoreOptions{.home = dir.path()}, clock, log};
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  harness::ClaudeProcesses claude_processes{children, clock, log};
  platform::TurnRegistry turns{clock, log, agent_processes, claude_processes};
  NoWindows windows;
  base::Runtime runtime{base::RuntimeOptions{}, log, clock};
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue queue{data, sender};
  AppAnalytics analytics{queue};
  std::unique_ptr<AgentServices> services;
};

// Claude Code writes ".claude.json" again on every run, with the same sign-in in it: that is no
// sign-in change. Another e-mail in it is.
TEST_F(AgentServicesWiringTest, TheSignInBaselineComparesWhatTheSignInIsNotWhenItWasWritten) {
  const std::filesystem::path file = dir / ".claude.json";
  const std::string signed_in = R"({"oauthAccount":{"emailAddress":"a@example.com"},"numStartups":3})";
  testing::write_text(file, signed_in);
  harness::SigninBaseline& baseline = services->registry.baseline();
  baseline.record_signin_baseline();

  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  testing::write_text(file, signed_in);
  baseline.on_agent_files_changed(HarnessId::Claude, std::nullopt);
  // Read straight after the call, so the comparison and its log line must be finished when
  // on_agent_files_changed returns.
  EXPECT_EQ(sign_in_moves(), 0u);

  testing::write_text(file, R"({"oauthAccount":{"emailAddress":"b@example.com"},"numStartups":4})");
  baseline.on_agent_files_changed(HarnessId::Claude, std::nullopt);
  EXPECT_EQ(sign_in_moves(), 1u);
}

}  // namespace
}  // namespace lumo::app
