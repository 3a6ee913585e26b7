// The seams the application's agent services realise with its own stores: the update guard
// behind the status cache and the usage refresh, the account store lifting a limit, and the
// vault holding the catalogues' API keys.
#include "app/AgentServices.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/Uuid.h"
#include "harness/AccountRecords.h"
#include "harness/AccountStore.h"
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

class AgentServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "no D-Bus session with a keyring";
      GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
    }
    std::filesystem::create_directories(dir / ".lumo");
    vault.emplace(keyring, dir / ".lumo" / "vault", clock, log);
    store = std::make_unique<harness::AccountStore>(
        harness::AccountStoreOptions{.home = dir.path(), .vault = &*vault}, clock, log);
  }
  void TearDown() override { platform::remove_vault_entries(keyring); }

  testing::TempDir dir;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::SecretServiceVaultStore keyring{"test.lumo." + base::new_uuid_v4()};
  std::optional<platform::Vault> vault;
  std::unique_ptr<harness::AccountStore> store;
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns{clock, log, agent_processes, kept};
  harness::AgentUpdates updates{
      turns, clock, log, [] {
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
  EXPECT_FALSE(check.agent_update_running(HarnessId::Codex));
  EXPECT_TRUE(check.defer_until_update_done(HarnessId::Claude, [&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  updates.set_agent_update_running(HarnessId::Claude, false);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(check.agent_update_running(HarnessId::Claude));
}

TEST_F(AgentServicesTest, TheUsageRefreshLiftsALimitInTheAccountStore) {
  Account work = harness::new_account(HarnessId::Claude, "work", (dir / "work").string(), 1);
  work.state = "limited";
  work.limited_until = clock.now_unix_ms() + 3'600'000;
  std::ofstream(dir / ".lumo" / "accounts.json") << records::write_accounts_json({work});
  ASSERT_EQ(store->find_account(HarnessId::Claude, "work")->state, "limited");

  UsageRefreshSeams seams(updates, *store, log);
  seams.clear_account_limit(HarnessId::Claude, "work");
  auto lifted = store->find_account(HarnessId::Claude, "work");
  ASSERT_TRUE(lifted);
  EXPECT_EQ(lifted->state, "ok");
  EXPECT_EQ(lifted->limited_until, std::nullopt);
  EXPECT_TRUE(log.lines().empty());

  EXPECT_FALSE(seams.agent_update_running(HarnessId::Claude));
  updates.set_agent_update_running(HarnessId::Claude, true);
  EXPECT_TRUE(seams.agent_update_running(HarnessId::Claude));
  updates.set_agent_update_running(HarnessId::Claude, false);
}

TEST_F(AgentServicesTest, ACataloguesKeyComesFromTheVaultBeforeTheAccountsOwn) {
  Account connection = harness::new_account(HarnessId::Codex, "work", std::nullopt, 1);
  connection.kind = "api";
  connection.credential = "sk-in-the-record";
  ASSERT_TRUE(vault->vault_set(harness::account_vault_key("codex", "work"), "sk-in-the-vault"));
  EXPECT_EQ(connection_api_key(&*vault, connection), "sk-in-the-vault");

  Account other = connection;
  other.name = "other";  // nothing kept for it
  EXPECT_EQ(connection_api_key(&*vault, other), "sk-in-the-record");
  EXPECT_EQ(connection_api_key(nullptr, connection), "sk-in-the-record");
}

}  // namespace
}  // namespace lumo::app
