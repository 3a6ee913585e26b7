#include "platform/SecretServiceVaultStore.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "Matchers.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "base/Uuid.h"
#include "platform/Vault.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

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

// The process that owns the keyring's bus name on this session bus; none while nobody does.
std::optional<pid_t> keyring_daemon() {
  lumo::testing::ToolOutput asked = lumo::testing::run_tool(
      {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
       "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
  const std::size_t at = asked.out.find("uint32 ");
  if (!asked.ok() || at == std::string::npos) return std::nullopt;
  return static_cast<pid_t>(std::stol(asked.out.substr(at + 7)));
}

// Ends the keyring's daemon and starts another on the same login keyring, unlocked with the
// password the session's set-up gave it; the new daemon, none when it did not come up.
std::optional<pid_t> replace_keyring_daemon() {
  const std::optional<pid_t> first = keyring_daemon();
  if (!first || ::kill(*first, SIGTERM) != 0) return std::nullopt;
  if (!lumo::testing::eventually([] { return !keyring_daemon(); })) return std::nullopt;
  if (!lumo::testing::run_tool({"sh", "-c",
                                "printf lumo-test-keyring | gnome-keyring-daemon --unlock "
                                "--components=secrets >/dev/null 2>&1"})
           .ok())
    return std::nullopt;
  std::optional<pid_t> second;
  if (!lumo::testing::eventually([&] { return (second = keyring_daemon()).has_value(); }))
    return std::nullopt;
  return second;
}

// True in a child that runs the test `name` of this suite again, in a session bus and keyring
// of its own, which it may end, replace or lock without touching the other tests' keyring. False
// in the test itself, once the child has run (its failures are this test's).
bool in_own_keyring_session(const std::string& name) {
  if (std::getenv("LUMO_TEST_OWN_KEYRING")) return true;
  lumo::testing::TempDir home;
  std::filesystem::create_directory(home.path() / "run");
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  const std::filesystem::path session =
      std::filesystem::path(LUMO_FAKES_DIR).parent_path().parent_path() / "scripts/lib/in-test-session";
  lumo::testing::ToolOutput child = lumo::testing::run_tool(
      {"dbus-run-session", "--", session.string(), std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=SecretServiceVaultStoreTest." + name},
      {"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
       "LUMO_TEST_OWN_KEYRING=1"},
      std::chrono::seconds(120));
  EXPECT_TRUE(child.ok()) << child.out << child.err;
  return false;
}

// The keyring's daemon ends while Lumo runs and another takes its place (the session starts it
// again): the vault reaches the new one, and what the keyring holds is read and changed as before,
// rather than every call failing on the daemon that went for the rest of the run.
TEST_F(SecretServiceVaultStoreTest, TheKeyringIsReachedAgainAfterItsDaemonIsReplaced) {
  if (!in_own_keyring_session("TheKeyringIsReachedAgainAfterItsDaemonIsReplaced")) return;
  SecretServiceVaultStore store(app_id);
  ASSERT_THAT(store.write_head("{\"a\":\"1\"}"), IsOk());

  const std::optional<pid_t> second = replace_keyring_daemon();
  ASSERT_TRUE(second) << "the keyring's daemon was not replaced";

  EXPECT_EQ(store.read_head(), Result<std::optional<std::string>>("{\"a\":\"1\"}"));
  EXPECT_THAT(store.write_head("{\"a\":\"2\"}"), IsOk());
  EXPECT_EQ(store.read_head(), Result<std::optional<std::string>>("{\"a\":\"2\"}"));
  EXPECT_THAT(store.delete_head(), IsOk());
  // Started here outside the session's set-up, so ended here.
  ::kill(*second, SIGTERM);
}

// The keyring is locked while Lumo runs, and its unlock prompt is dismissed (or none can show):
// the vault is unreadable then, never empty, so a save neither writes a vault without the secrets
// it holds nor drops them from this run's copy.
TEST_F(SecretServiceVaultStoreTest, ALockedKeyringIsUnreadableNotEmpty) {
  if (!in_own_keyring_session("ALockedKeyringIsUnreadableNotEmpty")) return;
  lumo::testing::TempDir dir;
  lumo::testing::CaptureLogger log;
  SecretServiceVaultStore store(app_id);
  Vault vault(store, dir.path() / "vault", base::Clock::system(), log);
  ASSERT_THAT(vault.vault_set("account:opencode:one", "sk-one"), IsOk());
  ASSERT_THAT(vault.vault_set("account:opencode:two", "sk-two"), IsOk());
  ASSERT_TRUE(
      lumo::testing::run_tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                               "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                               "array:objpath:/org/freedesktop/secrets/collection/login"})
          .ok());

  auto head = store.read_head();
  ASSERT_FALSE(head) << "a locked vault read as " << (head->has_value() ? **head : "none");
  EXPECT_EQ(head.error().message(), "the keyring is locked");
  EXPECT_FALSE(vault.vault_set("account:opencode:one", ""));
  EXPECT_EQ(vault.vault_get("account:opencode:two"), "sk-two");
  EXPECT_FALSE(vault.vault_store("account:opencode:three", "sk-three"));

  // Unlocked again, the keyring still holds them all.
  const std::optional<pid_t> unlocked = replace_keyring_daemon();
  ASSERT_TRUE(unlocked) << "the keyring's daemon was not replaced";
  Vault fresh(store, dir.path() / "vault", base::Clock::system(), log);
  EXPECT_EQ(fresh.vault_get("account:opencode:one"), "sk-one");
  EXPECT_EQ(fresh.vault_get("account:opencode:two"), "sk-two");
  EXPECT_EQ(fresh.vault_get("account:opencode:three"), std::nullopt);
  ::kill(*unlocked, SIGTERM);
}

}  // namespace
}  // namespace lumo::platform
