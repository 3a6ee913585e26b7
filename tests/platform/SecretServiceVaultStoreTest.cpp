#include "platform/SecretServiceVaultStore.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "TempDir.h"
#include "base/Uuid.h"
#include "platform/Vault.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumo::platform {
namespace {

using lumo::testing::IsOk;

// These run against the real Secret Service of the test session (scripts/test starts one with
// gnome-keyring in a temporary home). Each test names its items with an application id of its own.
class SecretServiceVaultStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    // scripts/test always provides the session; there a missing one is a failure, not a skip.
    if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "no D-Bus session with a keyring";
    GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
  }
  std::string app_id = "test.lumo." + base::new_uuid_v4();
};

TEST_F(SecretServiceVaultStoreTest, EntriesRoundTrip) {
  SecretServiceVaultStore store(app_id);
  EXPECT_EQ(store.read_head(), Result<std::optional<std::string>>());
  ASSERT_THAT(store.write_head("{\"a\":\"b\"}"), IsOk());
  EXPECT_EQ(store.read_head(), Result<std::optional<std::string>>("{\"a\":\"b\"}"));
  ASSERT_THAT(store.write_head("{}"), IsOk());  // replaces, never adds a second item
  EXPECT_EQ(store.read_head(), Result<std::optional<std::string>>("{}"));

  std::string bytes("\xe2\x82\0\xff", 4);  // parts are raw bytes, cut anywhere
  ASSERT_THAT(store.write_part(3, 1, bytes), IsOk());
  EXPECT_EQ(store.read_part(3, 1), Result<std::optional<std::string>>(bytes));
  EXPECT_EQ(store.read_part(3, 2), Result<std::optional<std::string>>());
  EXPECT_EQ(store.delete_part(3, 1), Result<bool>(true));
  EXPECT_EQ(store.delete_part(3, 1), Result<bool>(false));

  ASSERT_THAT(store.delete_head(), IsOk());
  ASSERT_THAT(store.delete_head(), IsOk());
  EXPECT_EQ(store.read_head(), Result<std::optional<std::string>>());
}

TEST_F(SecretServiceVaultStoreTest, AllEntriesOfOneApplicationCanBeRemoved) {
  SecretServiceVaultStore store(app_id);
  SecretServiceVaultStore neighbour(app_id + ".other");
  ASSERT_THAT(store.write_part(1, 1, "a"), IsOk());
  ASSERT_THAT(store.write_part(2, 3, "b"), IsOk());
  ASSERT_THAT(store.write_head("{}"), IsOk());
  ASSERT_THAT(neighbour.write_part(1, 1, "n"), IsOk());

  EXPECT_EQ(remove_vault_entries(store), 3u);
  EXPECT_EQ(store.read_part(2, 3), Result<std::optional<std::string>>());
  EXPECT_EQ(remove_vault_entries(store), 0u);
  EXPECT_EQ(neighbour.read_part(1, 1), Result<std::optional<std::string>>("n"));
  EXPECT_EQ(remove_vault_entries(neighbour), 1u);
}

TEST_F(SecretServiceVaultStoreTest, AVaultWithA100KiBSecretRoundTrips) {
  lumo::testing::TempDir dir;
  lumo::testing::CaptureLogger log;
  SecretServiceVaultStore store(app_id);
  std::string secret;
  for (int i = 0; secret.size() < 100 * 1024; ++i) secret += "sk-" + std::to_string(i * 7919) + "/é";
  {
    Vault vault(store, dir.path() / "vault", base::Clock::system(), log);
    ASSERT_THAT(vault.vault_set("account:claude:work", secret), IsOk());
    ASSERT_THAT(vault.vault_set("lumo_refresh_token", "r-1"), IsOk());
  }
  // A new process's vault reads it back from the keyring, whole in one entry.
  Vault fresh(store, dir.path() / "vault", base::Clock::system(), log);
  EXPECT_EQ(fresh.vault_get("account:claude:work"), secret);
  EXPECT_EQ(fresh.vault_get("lumo_refresh_token"), "r-1");
  EXPECT_EQ(store.read_part(1, 1), Result<std::optional<std::string>>());
  ASSERT_THAT(fresh.vault_set("account:claude:work", ""), IsOk());
  ASSERT_THAT(fresh.vault_set("lumo_refresh_token", ""), IsOk());
  EXPECT_EQ(store.read_head(), Result<std::optional<std::string>>());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace lumo::platform
