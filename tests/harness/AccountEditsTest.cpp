#include "harness/accounts/AccountEdits.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "MemoryVaultStore.h"
#include "TempDir.h"
#include "harness/accounts/AccountRecords.h"
#include "platform/Vault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lumo::harness {
namespace account_edits_test {

using lumo::testing::FailsWith;
using lumo::testing::IsOk;
using records::Account;
using records::HarnessId;
using ::testing::HasSubstr;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AccountEditsTest : public ::testing::Test {
 protected:
  // No agent's program is found; each has a login command of its own.
  class Facts final : public AgentSignInFacts {
   public:
    std::optional<std::filesystem::path> find_program(HarnessId) const override { return std::nullopt; }
    std::string login_command(HarnessId agent, const std::optional<std::filesystem::path>&) const override {
      return agent == HarnessId::Claude ? "claude auth login --claudeai" : "codex login";
    }
    std::string antigravity_billing_kind(const std::optional<std::string>&, bool, bool) const override {
      return "none";
    }
  };

  AccountEditsTest() {
    std::filesystem::create_directories(dir.path() / ".lumo");
    vault.emplace(memory, dir.path() / ".lumo" / "vault", clock, log);
    store.emplace(AccountStoreOptions{.home = dir.path(), .vault = &*vault}, clock, log);
    signin.emplace(*store, platform::ProgramContext::native(nullptr, clock, log),
                   AccountSignInOptions{.agent = facts});
  }
  std::filesystem::path accounts_home(std::string_view agent, std::string_view name) {
    return dir.path() / ".lumo" / "accounts" / agent / name;
  }
  std::optional<Account> stored(HarnessId agent, std::string_view name) {
    auto all = store->load_accounts();
    for (const auto& a : all.value_or(std::vector<Account>{}))
      if (is_account_of(a, agent, name)) return a;
    return std::nullopt;
  }

  Facts facts;
  lumo::testing::TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  lumo::testing::MemoryVaultStore memory;
  std::optional<platform::Vault> vault;
  std::optional<AccountStore> store;
  std::optional<AccountSignIn> signin;
};

TEST_F(AccountEditsTest, NameRule) {
  for (auto [text, name] : std::vector<std::pair<std::string, std::string>>{
           {"  Work Laptop ", "work-laptop"}, {"Café", "caf-"}, {"a/../b", "a----b"}, {"x_y-Z", "x_y-z"}})
    EXPECT_EQ(account_name_from(text), name) << text;
}

TEST_F(AccountEditsTest, AddingAccounts) {
  auto added = add_account(*store, *signin, HarnessId::Claude, "  Work Laptop ");
  ASSERT_THAT(added, IsOk());
  EXPECT_EQ(added->name, "work-laptop");
  std::string home = accounts_home("claude", "work-laptop").string();
  // The sign-in of this system's shell, in the account's own folder.
  EXPECT_EQ(added->login_command, "export CLAUDE_CONFIG_DIR='" + home + "'; 'claude' 'auth' 'login' '--claudeai'");
  EXPECT_TRUE(std::filesystem::is_directory(home));
  auto account = stored(HarnessId::Claude, "work-laptop");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->home, home);
  EXPECT_EQ(account->priority, 1u);
  EXPECT_EQ(add_account(*store, *signin, HarnessId::Claude, "second")->name, "second");
  EXPECT_EQ(stored(HarnessId::Claude, "second")->priority, 2u);

  EXPECT_THAT(add_account(*store, *signin, HarnessId::Claude, "Default"), FailsWith("pick another name"));
  EXPECT_THAT(add_account(*store, *signin, HarnessId::Claude, "   "), FailsWith("pick another name"));
  EXPECT_THAT(add_account(*store, *signin, HarnessId::Claude, "WORK laptop"),
              FailsWith("account \"work-laptop\" already exists"));
  EXPECT_THAT(add_account(*store, *signin, HarnessId::Cursor, "x"), FailsWith("Cursor supports a single account"));
  EXPECT_THAT(create_connection(*store, HarnessId::Cursor, "x", "openai", {}, log),
              FailsWith("Cursor's CLI only supports its own account"));
  EXPECT_THAT(create_connection(*store, HarnessId::Gemini, "x", "openai", {}, log),
              FailsWith("Antigravity can't use provider openai"));
}

TEST_F(AccountEditsTest, AddingConnections) {
  auto local = create_connection(*store, HarnessId::Codex, "local", " Ollama ", {}, log);
  ASSERT_THAT(local, IsOk());
  EXPECT_EQ(local->provider, "ollama");
  EXPECT_EQ(local->base_url, "http://localhost:11434");
  EXPECT_EQ(local->credential, std::nullopt);
  EXPECT_EQ(local->priority, 0u);
  EXPECT_EQ(local->label, "Ollama · localhost:11434");
  EXPECT_THAT(read_file(accounts_home("codex", "local") / "config.toml"),
              HasSubstr("base_url = \"http://localhost:11434/v1\"\n"));

  ConnectionFields slashes{.base_url = " /// "};
  EXPECT_EQ(create_connection(*store, HarnessId::Codex, "studio", "lmstudio", slashes, log)->base_url,
            "http://localhost:1234");
  ConnectionFields keyed{.credential = "  sk-live-0123456789abcdefXYZ ", .base_url = "http://10.0.0.5:8000//",
                         .models = {"m"}};
  auto custom = create_connection(*store, HarnessId::Codex, "mine", "custom", keyed, log);
  ASSERT_THAT(custom, IsOk());
  EXPECT_EQ(custom->base_url, "http://10.0.0.5:8000");
  EXPECT_EQ(custom->priority, 2u);
  EXPECT_EQ(vault->vault_get("account:codex:mine"), "sk-live-0123456789abcdefXYZ");
  std::string file = read_file(dir.path() / ".lumo" / "accounts.json");
  EXPECT_THAT(file, ::testing::Not(HasSubstr("sk-live")));
  EXPECT_THAT(read_file(accounts_home("codex", "mine") / "config.toml"), ::testing::Not(HasSubstr("sk-live")));
  EXPECT_THAT(create_connection(*store, HarnessId::Codex, "mine", "custom", {}, log),
              FailsWith("connection \"mine\" already exists"));

  // A connection whose provider files can't be written is not stored.
  std::filesystem::create_directories(accounts_home("codex", "blocked"));
  std::filesystem::create_directories(accounts_home("codex", "blocked") / "config.toml");
  EXPECT_FALSE(create_connection(*store, HarnessId::Codex, "blocked", "custom", {}, log));
  EXPECT_FALSE(stored(HarnessId::Codex, "blocked"));
}

TEST_F(AccountEditsTest, UpdatingAConnection) {
  ConnectionFields keyed{.credential = "sk-live-0123456789abcdefXYZ", .base_url = "http://a:1"};
  ASSERT_THAT(create_connection(*store, HarnessId::Pi, "srv", "custom", keyed, log), IsOk());
  ASSERT_THAT(store->change_accounts(HarnessId::Pi,
                                     [](std::vector<Account>& all) -> Result<bool> {
                                       all[0].state = "expired";
                                       return true;
                                     }),
              IsOk());

  auto changed = update_connection(*store, HarnessId::Pi, "srv",
                                   ConnectionChange{.base_url = "  http://b:2/// ", .models = {{"x", "y"}}}, log);
  ASSERT_THAT(changed, IsOk());
  EXPECT_EQ(changed->base_url, "http://b:2");
  EXPECT_EQ(changed->state, "ok");
  EXPECT_EQ(changed->credential, "sk-live-0123456789abcdefXYZ");  // not given: unchanged
  EXPECT_EQ(changed->label, "Custom · b:2");
  EXPECT_THAT(read_file(accounts_home("pi", "srv") / "models.json"), HasSubstr("\"baseUrl\": \"http://b:2\""));
  EXPECT_EQ(stored(HarnessId::Pi, "srv")->models, (std::vector<std::string>{"x", "y"}));

  // A blank key clears it, in the vault too.
  ASSERT_THAT(update_connection(*store, HarnessId::Pi, "srv", ConnectionChange{.credential = "   "}, log), IsOk());
  EXPECT_EQ(stored(HarnessId::Pi, "srv")->credential, std::nullopt);
  EXPECT_EQ(vault->vault_get("account:pi:srv"), std::nullopt);

  EXPECT_THAT(update_connection(*store, HarnessId::Pi, "default", {}, log), FailsWith("no API connection \"default\""));
  EXPECT_THAT(update_connection(*store, HarnessId::Pi, "nobody", {}, log), FailsWith("no API connection \"nobody\""));
}

// A connection whose folder went (cleared by hand, a tidy-up) can still be changed: its files are
// written afresh in a new folder.
TEST_F(AccountEditsTest, AConnectionWhoseFolderWentCanBeChanged) {
  struct Case {
    HarnessId agent;
    std::string_view file;
  };
  const Case cases[] = {{HarnessId::Codex, "config.toml"},
                        {HarnessId::OpenCode, "config/opencode/opencode.json"},
                        {HarnessId::Pi, "models.json"},
                        {HarnessId::Gemini, "antigravity-acp/settings.json"}};
  for (const Case& c : cases) {
    const std::string_view agent = records::harness_id_text(c.agent);
    SCOPED_TRACE(agent);
    const std::string provider = c.agent == HarnessId::Gemini ? "google" : "custom";
    ASSERT_THAT(create_connection(*store, c.agent, "gone", provider, {.base_url = "http://a:1"}, log),
                IsOk());
    std::filesystem::remove_all(accounts_home(agent, "gone"));
    ASSERT_THAT(update_connection(*store, c.agent, "gone", ConnectionChange{.credential = "sk-new"}, log),
                IsOk());
    EXPECT_TRUE(std::filesystem::is_regular_file(accounts_home(agent, "gone") / c.file));
    EXPECT_EQ(stored(c.agent, "gone")->credential, "sk-new");
  }
}

TEST_F(AccountEditsTest, AKeyTheVaultCannotKeepSavesNothing) {
  ConnectionFields keyed{.credential = "sk-live-0123456789abcdefXYZ", .base_url = "http://a:1"};
  ASSERT_THAT(create_connection(*store, HarnessId::Pi, "kept", "custom", keyed, log), IsOk());
  memory.fail_reads(true);  // the keyring is gone

  EXPECT_THAT(
      create_connection(*store, HarnessId::Pi, "srv", "custom", keyed, log),
      FailsWith("Lumo couldn't save the API key (couldn't save to Credential Manager: read vault: the store "
                "is gone), so nothing was saved"));
  EXPECT_FALSE(stored(HarnessId::Pi, "srv"));
  EXPECT_EQ(vault->vault_get("account:pi:srv"), std::nullopt);  // not in memory either
  EXPECT_FALSE(std::filesystem::exists(accounts_home("pi", "srv") / "models.json"));

  auto changed = update_connection(*store, HarnessId::Pi, "kept",
                                   ConnectionChange{.credential = "sk-new-key-0123456789"}, log);
  EXPECT_FALSE(changed);
  EXPECT_EQ(vault->vault_get("account:pi:kept"), "sk-live-0123456789abcdefXYZ");

  // A connection without a key needs no keyring.
  EXPECT_THAT(create_connection(*store, HarnessId::Pi, "local", "ollama", {}, log), IsOk());
  memory.fail_reads(false);
  EXPECT_EQ(stored(HarnessId::Pi, "kept")->credential, "sk-live-0123456789abcdefXYZ");
}

}  // namespace account_edits_test
}  // namespace lumo::harness
