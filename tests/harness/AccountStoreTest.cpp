/*
 * Checks how accounts are kept in accounts.json under a home folder while their keys stay in a
 * vault. A typical test writes the file by hand, calls the store, then reads back the file, the
 * log or the keys through a second Vault, so it sees what reached storage and not what an object
 * holds in memory. The store works through a pointer to its vault, so keyring, vault and store are
 * built in that order. Time comes from a fake clock, which lets limits lapse and file names be
 * predicted. Tests outside the fixture use an in-memory vault store or no vault, and so need no
 * D-Bus session.
 */
#include "harness/accounts/AccountStore.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "MemoryVaultStore.h"
#include "TempDir.h"
#include "base/Base64.h"
#include "base/Uuid.h"
#include "harness/accounts/AccountAgentEnv.h"
#include "harness/accounts/AccountRecords.h"
#include "platform/SecretServiceVaultStore.h"
#include "platform/Vault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace lumo::harness {
namespace account_store_test {

using lumo::testing::FailsWith;
using lumo::testing::IsOk;
using records::Account;
using records::HarnessId;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the bytes as they are, so a result can be compared whole with what was written. A file
// that can't be opened gives an empty string and no error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes the parent folders first, because an ofstream doesn't, and replaces whatever the file
// held. The temporary stream closes at the end of the statement, so the text is on disk before a
// store reads it on the next line.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the order of the list, so the ElementsAre checks built on it test the sorting as well as
// which accounts are there.
std::vector<std::string> names_of(const std::vector<Account>& accounts) {
  std::vector<std::string> names;
  for (const auto& a : accounts) names.push_back(a.name);
  return names;
}

// The store over a temporary home, with its keys in the test session's real Secret Service (each
// test under an application id of its own).
class AccountStoreTest : public ::testing::Test {
 protected:
  // Without a session bus the tests are skipped, unless LUMO_REQUIRE_KEYRING is set: then the
  // missing keyring is a failure, so a run that is meant to cover it can't pass by skipping. Both
  // macros return from here, which leaves vault and store empty, and GoogleTest then doesn't run
  // the test body.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "no D-Bus session with a keyring";
      GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
    }
    std::filesystem::create_directories(home() / ".lumo");
    vault.emplace(keyring, home() / ".lumo" / "vault", clock, log);
    store = std::make_unique<AccountStore>(AccountStoreOptions{.home = home(), .vault = &*vault}, clock, log);
  }
  // GoogleTest calls this after a skipped or failed SetUp too, so it uses the keyring member,
  // which exists from construction on, and not the vault, which may be empty.
  void TearDown() override { platform::remove_vault_entries(keyring); }

  const std::filesystem::path& home() const { return dir.path(); }
  std::filesystem::path accounts_file() const { return home() / ".lumo" / "accounts.json"; }
  // What another copy of Lumo would read from the keyring now.
  std::optional<std::string> stored_key(std::string_view name) {
    // A second Vault over the same keyring and folder has none of the fixture vault's state, so a
    // key found here was really stored and a nullopt means it is really gone.
    platform::Vault fresh(keyring, home() / ".lumo" / "vault", clock, log);
    return fresh.vault_get(name);
  }

  // The order of these members matters. They are destroyed from the last to the first, so the
  // store goes before the vault it points to, and the vault before the keyring, log, clock and
  // folder it was built with.
  lumo::testing::TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  // GoogleTest builds a new fixture object for each test, so the UUID, and with it the application
  // id, differs from test to test. Entries left by a run that was cut short can't turn up in a
  // later one.
  platform::SecretServiceVaultStore keyring{"test.lumo." + base::new_uuid_v4()};
  std::optional<platform::Vault> vault;
  std::unique_ptr<AccountStore> store;
};

TEST_F(AccountStoreTest, WithoutAFileOnlyTheDefaultAccountExistsAndNothingIsWritten) {
  auto accounts = store->harness_accounts(HarnessId::Codex);
  ASSERT_EQ(accounts.size(), 1u);
  // Compares the whole record: the built-in account has no folder of its own and priority 0, which
  // puts it ahead of accounts numbered from 1.
  EXPECT_EQ(accounts[0], new_account(HarnessId::Codex, "default", std::nullopt, 0));
  EXPECT_EQ(accounts[0].kind, "subscription");
  EXPECT_EQ(accounts[0].state, "ok");
  EXPECT_FALSE(std::filesystem::exists(accounts_file()));
  // The default account runs in the agent's usual folder, so no variable has to be set for it.
  // Leaving the name out means the same as naming "default".
  EXPECT_TRUE(store->account_agent_env("codex", std::nullopt).empty());
  EXPECT_TRUE(store->account_agent_env("codex", "default").empty());
}

TEST_F(AccountStoreTest, ConnectionKeysLiveInTheVaultAndMoveThereFromOldFiles) {
  // An older file with a key in it, and a record without kind and state.
  write_file(accounts_file(), R"([
  {"harness": "codex", "name": "work", "kind": "api", "provider": "openai", "credential": "sk-old-1234567890abcdef", "priority": 1},
  {"harness": "claude", "name": "plain"}
])");
  auto all = store->load_accounts();
  ASSERT_THAT(all, IsOk());
  // load_accounts gives the records of the file and no more. The built-in default account, which
  // harness_accounts puts in, is not among these two.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].credential, "sk-old-1234567890abcdef");
  EXPECT_EQ((*all)[1].kind, "subscription");
  EXPECT_EQ((*all)[1].state, "ok");
  // The vault entry is named from the agent and the account, here account:codex:work, so accounts
  // of the same name under two agents have separate keys.
  EXPECT_EQ(stored_key("account:codex:work"), "sk-old-1234567890abcdef");
  // The move has two halves: the key goes into the vault and the file is saved again without it.
  // Checking for the field name as well as the value shows that no empty credential field stays
  // behind.
  EXPECT_THAT(read_file(accounts_file()), ::testing::Not(HasSubstr("sk-old")));
  EXPECT_THAT(read_file(accounts_file()), ::testing::Not(HasSubstr("credential")));
  EXPECT_THAT(log.lines(), ElementsAre("[secrets] moved account credentials from accounts.json to the Keychain"));

  // Loaded again, the key comes from the vault, and nothing is moved or logged a second time.
  auto again = store->load_accounts();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ((*again)[0].credential, "sk-old-1234567890abcdef");
  EXPECT_EQ(log.lines().size(), 1u);

  // Removing the connection takes its key out of the vault.
  ASSERT_THAT(store->remove_account(HarnessId::Codex, "work"), IsOk());
  EXPECT_EQ(stored_key("account:codex:work"), std::nullopt);
}

TEST_F(AccountStoreTest, AFileThatDoesNotParseIsSetAsideNotSavedOver) {
  // This is valid JSON, but the priority is a string where a number belongs. A record of the wrong
  // shape is treated like text that doesn't parse at all, and the whole file is set aside for it.
  const std::string broken = R"([{"harness": "claude", "name": "work", "priority": "high"}])";
  write_file(accounts_file(), broken);
  auto accounts = store->harness_accounts(HarnessId::Claude);
  EXPECT_THAT(names_of(accounts), ElementsAre("default"));
  // The broken file is kept aside whole; one line says where.
  std::filesystem::path aside = home() / ".lumo" / ("accounts.json.bad-" + std::to_string(clock.now_unix_ms()));
  // The fake clock hasn't moved since the call, so the time in the file's name can be worked out
  // here. Comparing all the text shows that the copy is exact, so a user could still mend it by
  // hand.
  EXPECT_EQ(read_file(aside), broken);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], HasSubstr("accounts.json.bad-"));
}

TEST_F(AccountStoreTest, AFileThatCannotBeReadIsLeftAloneAndChangesAreRefused) {
  // A folder in the file's place can't be read, by root either.
  std::filesystem::create_directories(accounts_file() / "inside");
  EXPECT_THAT(names_of(store->harness_accounts(HarnessId::Claude)), ElementsAre("default"));
  EXPECT_FALSE(store->move_account(HarnessId::Claude, "default", 1));
  EXPECT_TRUE(std::filesystem::is_directory(accounts_file() / "inside"));
  // Setting aside is for a file that was read and found broken. One that can't be read may be
  // sound, so it keeps its place and its name.
  EXPECT_FALSE(std::filesystem::exists(home() / ".lumo" / ("accounts.json.bad-" + std::to_string(clock.now_unix_ms()))));
}

TEST_F(AccountStoreTest, LimitsThatHavePassedAreLiftedAndSaved) {
  // Three limited accounts cover the cases: "a" ended one millisecond ago, "b" ends in 60 seconds,
  // and "c" has no end at all. Only "b" may stay limited, since nothing would ever lift a limit
  // without an end.
  std::uint64_t now = clock.now_unix_ms();
  write_file(accounts_file(), "[" +
                                  std::string(R"({"harness":"pi","name":"a","state":"limited","limited_until":)") +
                                  std::to_string(now - 1) + R"(,"priority":1},)" +
                                  R"({"harness":"pi","name":"b","state":"limited","limited_until":)" +
                                  std::to_string(now + 60'000) + R"(,"priority":2},)" +
                                  R"({"harness":"pi","name":"c","state":"limited","priority":3}])");
  auto accounts = store->harness_accounts(HarnessId::Pi);
  ASSERT_THAT(names_of(accounts), ElementsAre("default", "a", "b", "c"));
  EXPECT_EQ(accounts[1].state, "ok");
  EXPECT_EQ(accounts[1].limited_until, std::nullopt);
  EXPECT_EQ(accounts[2].state, "limited");
  EXPECT_EQ(accounts[3].state, "ok");  // limited without a reset time
  // The file was rewritten, with the built-in account stored from now on.
  auto stored = records::parse_accounts_json(read_file(accounts_file()));
  ASSERT_THAT(stored, IsOk());
  // In the file the default account comes after the others, while harness_accounts lists it first:
  // the stored order is not the priority order, and callers get the sorted one.
  EXPECT_THAT(names_of(*stored), ElementsAre("a", "b", "c", "default"));
  EXPECT_EQ((*stored)[0].state, "ok");

  // Two minutes is past the 60 seconds "b" had left, so the next call lifts its limit. No timer is
  // involved; the check is made when the accounts are asked for.
  clock.advance(std::chrono::minutes(2));
  EXPECT_EQ(store->harness_accounts(HarnessId::Pi)[2].state, "ok");
}

TEST_F(AccountStoreTest, NextOkAccountWrapsRoundAndSkipsLimitedOnes) {
  // A day ahead of the fake clock, so that asking for the accounts doesn't lift these limits as
  // already passed.
  std::uint64_t tomorrow = clock.now_unix_ms() + 86'400'000;
  // Rewrites the whole file behind the store's back. The calls after it must follow the new text,
  // so this also shows that the store doesn't answer from an earlier read. The default account is
  // left out of the list because the store adds it.
  auto write_accounts = [&](bool third_limited) {
    std::vector<Account> list = {new_account(HarnessId::Claude, "second", "/h/second", 1),
                                 new_account(HarnessId::Claude, "third", "/h/third", 2)};
    list[0].state = "limited";
    list[0].limited_until = tomorrow;
    if (third_limited) {
      list[1].state = "limited";
      list[1].limited_until = tomorrow;
    }
    write_file(accounts_file(), records::write_accounts_json(list));
  };
  write_accounts(false);
  // The order is default, second, third. From default the search passes the limited second and
  // finds third; from third it wraps round to default. A name that isn't in the list starts the
  // search at the front, which gives default.
  EXPECT_EQ(store->next_ok_account(HarnessId::Claude, "default")->name, "third");
  EXPECT_EQ(store->next_ok_account(HarnessId::Claude, "third")->name, "default");
  EXPECT_EQ(store->next_ok_account(HarnessId::Claude, "gone")->name, "default");
  write_accounts(true);
  // With second and third limited, the search comes back to default, where it began. The account
  // asked about is never its own successor, so the answer is nullopt although default itself is
  // still usable.
  EXPECT_EQ(store->next_ok_account(HarnessId::Claude, "default"), std::nullopt);

  ASSERT_THAT(store->clear_account_limit(HarnessId::Claude, "second"), IsOk());
  EXPECT_EQ(store->next_ok_account(HarnessId::Claude, "default")->name, "second");
}

TEST_F(AccountStoreTest, MovingAndRemovingAccounts) {
  write_file(accounts_file(), records::write_accounts_json({new_account(HarnessId::Codex, "b", "/h/b", 1),
                                                            new_account(HarnessId::Codex, "c", "/h/c", 2),
                                                            new_account(HarnessId::Claude, "b", "/h/cb", 1)}));
  // Past the end: nothing changes and nothing is written.
  std::string before = read_file(accounts_file());
  ASSERT_THAT(store->move_account(HarnessId::Codex, "c", 1), IsOk());
  EXPECT_EQ(read_file(accounts_file()), before);

  // Moving "b" up by one swaps it with default, and the priorities are numbered afresh from 0: b
  // 0, default 1, c 2. The default account now has a place that differs from the built-in one, so
  // it has to be stored.
  ASSERT_THAT(store->move_account(HarnessId::Codex, "b", -1), IsOk());
  auto accounts = store->harness_accounts(HarnessId::Codex);
  EXPECT_THAT(names_of(accounts), ElementsAre("b", "default", "c"));
  EXPECT_EQ(accounts[0].priority, 0u);
  EXPECT_EQ(accounts[1].priority, 1u);
  EXPECT_EQ(accounts[2].priority, 2u);
  EXPECT_THAT(read_file(accounts_file()), HasSubstr("\"default\""));

  EXPECT_THAT(store->move_account(HarnessId::Codex, "nobody", 1), FailsWith("no account \"nobody\""));
  EXPECT_THAT(store->remove_account(HarnessId::Codex, "default"), FailsWith("the default account can't be removed"));
  EXPECT_THAT(store->remove_account(HarnessId::Codex, "nobody"), FailsWith("no account \"nobody\""));
  ASSERT_THAT(store->remove_account(HarnessId::Codex, "b"), IsOk());
  EXPECT_THAT(names_of(store->harness_accounts(HarnessId::Codex)), ElementsAre("default", "c"));
  // The other agent's account of the same name stays.
  EXPECT_THAT(names_of(store->harness_accounts(HarnessId::Claude)), ElementsAre("default", "b"));
}

TEST_F(AccountStoreTest, ConcurrentChangesFromTwoStoresAreNotLost) {
  // Two stores over one file stand for two copies of Lumo; each adds accounts in turns.
  AccountStore other(AccountStoreOptions{.home = home(), .vault = &*vault}, clock, log);
  // Both threads read, change and save the same file. If one store saved a list it had read before
  // the other's save, that other account would vanish. change_accounts has to keep the read and
  // the save together across separate store objects, not just within one.
  auto add = [](AccountStore& s, std::string prefix) {
    for (int i = 0; i < 20; ++i) {
      std::string name = prefix + std::to_string(i);
      ASSERT_THAT(s.change_accounts(HarnessId::Pi,
                                    [&](std::vector<Account>& all) -> Result<bool> {
                                      all.push_back(new_account(HarnessId::Pi, name, "/h/" + name, 5));
                                      return true;
                                    }),
                  IsOk());
    }
  };
  std::thread one([&] { add(*store, "x"); });
  std::thread two([&] { add(other, "y"); });
  one.join();
  two.join();
  // Two threads with 20 accounts each make 40, and the default account makes 41. The prefixes x
  // and y keep the names apart, so a smaller number can only mean a lost change.
  EXPECT_EQ(store->harness_accounts(HarnessId::Pi).size(), 41u);
}

TEST_F(AccountStoreTest, SubscriptionAccountsTakeTheirSignInFacts) {
  write_file(accounts_file(), records::write_accounts_json({new_account(HarnessId::Claude, "work",
                                                                        (home() / "acct").string(), 1)}));
  // A named account's facts are read from its own folder, the default account's from the home
  // folder itself. The default file has an organization and no email address, to test what the
  // label falls back to.
  write_file(home() / "acct" / ".claude.json",
             R"({"oauthAccount": {"emailAddress": "dev@example.com", "organizationName": "Acme"}})");
  write_file(home() / ".claude.json", R"({"oauthAccount": {"organizationName": "Solo"}})");
  auto accounts = store->harness_accounts(HarnessId::Claude);
  ASSERT_THAT(names_of(accounts), ElementsAre("default", "work"));
  // The label is the email address where there is one, and the organization then becomes the
  // detail. With an organization alone, that is the label, and the detail stays empty so that it
  // isn't shown twice.
  EXPECT_EQ(accounts[0].label, "Solo");
  EXPECT_EQ(accounts[0].detail, std::nullopt);
  EXPECT_EQ(accounts[1].label, "dev@example.com");
  EXPECT_EQ(accounts[1].detail, "Acme");
  // An absent label keeps the one before; the detail follows the file.
  write_file(home() / "acct" / ".claude.json", "{}");
  accounts = store->harness_accounts(HarnessId::Claude);
  EXPECT_EQ(accounts[1].label, "dev@example.com");
  EXPECT_EQ(accounts[1].detail, std::nullopt);
}

TEST_F(AccountStoreTest, AgentEnvironmentAndFolderOfEachAccount) {
  Account claude_work = new_account(HarnessId::Claude, "work", "/h/cw", 1);
  Account opencode_local = new_account(HarnessId::OpenCode, "local", "/h/ol", 1);
  opencode_local.kind = "api";
  opencode_local.provider = "ollama";
  Account router = new_account(HarnessId::Claude, "router", "/h/cr", 2);
  router.kind = "api";
  router.provider = "openrouter";
  router.base_url = "https://openrouter.ai/api";
  router.credential = "sk-or-0123456789abcdefghij";
  // The callback gets the accounts of all agents, though the call names Claude. Assigning the list
  // therefore stores the OpenCode account too, and a callback that means to change one agent must
  // leave the others' records in place.
  ASSERT_THAT(store->change_accounts(HarnessId::Claude,
                                     [&](std::vector<Account>& all) -> Result<bool> {
                                       all = {claude_work, opencode_local, router};
                                       return true;
                                     }),
              IsOk());
  using Pairs = platform::EnvPairs;
  // An account with a folder gets the variable its agent reads its folder from. The pairs are
  // compared with their order, so moving a variable in the environment shows up here.
  EXPECT_EQ(store->account_agent_env("claude", "work"), (Pairs{{"CLAUDE_CONFIG_DIR", "/h/cw"}}));
  EXPECT_EQ(store->account_agent_env("opencode", "local"),
            (Pairs{{"XDG_DATA_HOME", "/h/ol"}, {"XDG_CONFIG_HOME", "/h/ol/config"}, {"LUMO_PROVIDER_KEY", "local"}}));
  EXPECT_EQ(store->account_agent_env("claude", "router"),
            (Pairs{{"CLAUDE_CONFIG_DIR", "/h/cr"},
                   {"ANTHROPIC_BASE_URL", "https://openrouter.ai/api"},
                   {"ANTHROPIC_AUTH_TOKEN", "sk-or-0123456789abcdefghij"},
                   {"ANTHROPIC_API_KEY", ""}}));
  // An unknown account gives an empty environment and no error, just like the default account of
  // an agent. The caller can't tell the two apart from this result.
  EXPECT_TRUE(store->account_agent_env("claude", "nobody").empty());
  EXPECT_TRUE(store->account_agent_env("cursor", "default").empty());
  // The key reached the vault, not the file.
  EXPECT_EQ(stored_key("account:claude:router"), "sk-or-0123456789abcdefghij");
  EXPECT_THAT(read_file(accounts_file()), ::testing::Not(HasSubstr("sk-or-")));

  // OpenCode makes its own subfolder under XDG_DATA_HOME, so its home is one level below the
  // account's folder, while Claude's is the folder itself. An empty or unknown name falls back to
  // the agent's usual folder.
  EXPECT_EQ(store->harness_home_dir(HarnessId::OpenCode, "local"), std::filesystem::path("/h/ol/opencode"));
  EXPECT_EQ(store->harness_home_dir(HarnessId::OpenCode, "default"), home() / ".local/share/opencode");
  EXPECT_EQ(store->harness_home_dir(HarnessId::Cursor, ""), home() / ".cursor");
  EXPECT_EQ(store->harness_home_dir(HarnessId::Claude, "nobody"), home() / ".claude");
  EXPECT_EQ(store->harness_home_dir(HarnessId::Claude, "work"), std::filesystem::path("/h/cw"));
}

// A vault that could not be read at load leaves connections keyless for this run; a later save
// must not take their keys out of the vault.
TEST(AccountStoreVaultTest, ASaveAfterAnUnreadableVaultKeepsTheStoredKeys) {
  lumo::testing::TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  lumo::testing::MemoryVaultStore memory;
  std::filesystem::create_directories(dir.path() / ".lumo");
  {
    platform::Vault setup(memory, dir.path() / ".lumo" / "vault", clock, log);
    ASSERT_THAT(setup.vault_set("account:codex:work", "sk-kept-0123456789abcdef"), IsOk());
  }
  Account work = new_account(HarnessId::Codex, "work", "/h/w", 1);
  work.kind = "api";
  work.provider = "openai";
  write_file(dir.path() / ".lumo" / "accounts.json", records::write_accounts_json({work}));

  // Reads fail from before this vault is made, so it has no moment at which it could have picked
  // up the key. The record in the file holds none either.
  memory.fail_reads(true);
  platform::Vault vault(memory, dir.path() / ".lumo" / "vault", clock, log);
  AccountStore store(AccountStoreOptions{.home = dir.path(), .vault = &vault}, clock, log);
  // Index 1, because the default account with priority 0 stands before "work" with priority 1.
  EXPECT_EQ(store.harness_accounts(HarnessId::Codex)[1].credential, std::nullopt);
  memory.fail_reads(false);
  // Reads work again, but the store may still hold "work" without its key. The move forces a save
  // of that record, and an absent key must be taken as unknown, not as deleted.
  ASSERT_THAT(store.move_account(HarnessId::Codex, "work", -1), IsOk());
  platform::Vault fresh(memory, dir.path() / ".lumo" / "vault", clock, log);
  EXPECT_EQ(fresh.vault_get("account:codex:work"), "sk-kept-0123456789abcdef");
}

// An account's folder removed by hand is made again when an agent is to run under it, with a
// connection's provider files: Codex refuses a CODEX_HOME that isn't there, and the other agents
// would run without their provider. A folder outside Lumo's own accounts folder is left alone.
TEST(AccountStoreFolderTest, AnAccountsFolderThatWentIsMadeAgainForItsAgent) {
  lumo::testing::TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  lumo::testing::MemoryVaultStore memory;
  std::filesystem::create_directories(dir.path() / ".lumo");
  platform::Vault vault(memory, dir.path() / ".lumo" / "vault", clock, log);
  AccountStore store(AccountStoreOptions{.home = dir.path(), .vault = &vault}, clock, log);
  const std::filesystem::path accounts = dir.path() / ".lumo" / "accounts";

  Account custom = new_account(HarnessId::Codex, "lab", (accounts / "codex" / "lab").string(), 1);
  custom.kind = "api";
  custom.provider = "custom";
  custom.base_url = "http://10.0.0.2:8080/v1";
  custom.models = {"m1"};
  Account login = new_account(HarnessId::Codex, "work", (accounts / "codex" / "work").string(), 2);
  Account elsewhere = new_account(HarnessId::Codex, "far", (dir.path() / "elsewhere").string(), 3);
  write_file(dir.path() / ".lumo" / "accounts.json",
             records::write_accounts_json({custom, login, elsewhere}));

  struct Case {
    std::string name;
    std::filesystem::path folder;
    bool made;
  };
  const Case cases[] = {{"lab", accounts / "codex" / "lab", true},
                        {"work", accounts / "codex" / "work", true},
                        {"far", dir.path() / "elsewhere", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asking for the environment is what makes the folder, so this call has to come before the
    // check. None of the three folders exists yet. For "far" the variable still names its folder,
    // even though nothing is made there.
    const platform::EnvPairs env = store.account_agent_env("codex", c.name);
    EXPECT_EQ(env.front(), (std::pair<std::string, std::string>{"CODEX_HOME", c.folder.string()}));
    EXPECT_EQ(std::filesystem::is_directory(c.folder), c.made);
  }
  EXPECT_THAT(read_file(accounts / "codex" / "lab" / "config.toml"),
              HasSubstr("base_url = \"http://10.0.0.2:8080/v1\""));
}

TEST(AccountRecordsTest, OrderAndClockText) {
  std::vector<Account> list = {new_account(HarnessId::Codex, "p2", std::nullopt, 2),
                               new_account(HarnessId::Codex, "p1a", std::nullopt, 1),
                               new_account(HarnessId::Claude, "work", std::nullopt, 0),
                               new_account(HarnessId::Codex, "p1b", std::nullopt, 1)};
  auto codex = accounts_of(list, HarnessId::Codex);
  sort_by_priority(codex);
  // p1a and p1b share priority 1 and keep the order they had in the list, so equal priorities
  // don't make accounts change places from one call to the next.
  EXPECT_THAT(names_of(codex), ElementsAre("p1a", "p1b", "p2"));
  // The only "work" belongs to Claude, so dropping Codex's removes nothing and the list keeps its
  // four records. Names are matched together with their agent.
  drop_named_account(list, HarnessId::Codex, "work");
  EXPECT_EQ(list.size(), 4u);
  remove_agent_accounts(list, HarnessId::Codex);
  EXPECT_THAT(names_of(list), ElementsAre("work"));

  struct Row {
    std::uint64_t ms;
    std::int64_t offset;
    const char* text;
  };
  // The offsets are seconds added to UTC. One hour west of midnight is 11:00pm the evening before,
  // and 12:30am with an offset of five and a half hours is 6:00am. Hour 0 is written as 12am and
  // hour 12 as 12pm.
  const std::uint64_t day = 1'700'006'400'000;  // a UTC midnight
  for (const Row& row : {Row{day + 5 * 60'000, 0, "12:05am"}, Row{day + 12 * 3'600'000, 0, "12:00pm"},
                         Row{day + 15 * 3'600'000 + 7 * 60'000, 0, "3:07pm"},
                         Row{day, -3600, "11:00pm"}, Row{day + 30 * 60'000, 5 * 3600 + 1800, "6:00am"}})
    EXPECT_EQ(local_clock_text(row.ms, row.offset), row.text) << row.text;
}

// A limit's reset as the messages tell it, in the machine's zone: with its day when it is not
// today, and on the clock in force at the reset, across a daylight-saving change too.
TEST(AccountStoreClockTest, AResetTellsItsDayAndItsOwnClock) {
  const char* saved = std::getenv("TZ");
  // Copied into a string because the setenv calls below may change or free the memory that getenv
  // pointed to.
  const std::string before = saved ? saved : "";
  lumo::testing::FakeClock clock(1'774'612'800'000);  // Friday 2026-03-27 12:00 UTC
  lumo::testing::CaptureLogger log;
  lumo::testing::TempDir dir;
  AccountStore store(AccountStoreOptions{.home = dir.path()}, clock, log);
  struct Row {
    const char* zone;
    std::uint64_t reset_s;
    const char* text;
  };
  for (const Row& row : {
           Row{"Europe/Berlin", 1'774'620'000, "3:00pm"},        // the same day, winter time
           Row{"Europe/Berlin", 1'774'875'600, "Mon 3:00pm"},    // after the clocks went forward
           Row{"Europe/Berlin", 1'775'307'600, "Apr 4 3:00pm"},  // over a week on
           Row{"Europe/Berlin", 1'774'609'200, "12:00pm"},       // an hour ago
           Row{"Pacific/Kiritimati", 1'774'688'400, "11:00pm"},  // already Saturday there
           Row{"Pacific/Kiritimati", 1'774'693'800, "Sun 12:30am"},
           Row{"America/St_Johns", 1'774'661'400, "11:00pm"},  // half an hour off the whole hours
           Row{"America/St_Johns", 1'774'665'000, "Sat 12:00am"},
       }) {
    ::setenv("TZ", row.zone, 1);
    ::tzset();
    // An EXPECT and not an ASSERT, since an ASSERT would return from the test at the first wrong
    // row and leave the process in that row's zone, where it would upset tests that run later.
    EXPECT_EQ(store.local_clock_text(row.reset_s * 1000), row.text) << row.zone << " " << row.reset_s;
  }
  // A TZ that wasn't set is removed again instead of being set to an empty string, because the C
  // library tells these two apart.
  if (saved)
    ::setenv("TZ", before.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace account_store_test
}  // namespace lumo::harness
