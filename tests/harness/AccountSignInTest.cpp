#include "harness/accounts/AccountSignIn.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "MemoryVaultStore.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "harness/accounts/AccountEdits.h"
#include "harness/accounts/AccountRecords.h"
#include "platform/CommandLineText.h"
#include "platform/Vault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace lumo::harness {
namespace account_signin_test {

using lumo::testing::IsOk;
using records::Account;
using records::HarnessId;
using ::testing::HasSubstr;

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class AccountSignInTest : public ::testing::Test {
 protected:
  AccountSignInTest() {
    std::filesystem::create_directories(dir.path() / ".lumo");
    vault.emplace(memory, dir.path() / ".lumo" / "vault", clock, log);
    store.emplace(AccountStoreOptions{.home = dir.path(), .vault = &*vault}, clock, log);
  }
  // Every agent's program is "/opt/x/codex"; Antigravity bills a personal sign-in in the keychain.
  class Facts final : public AgentSignInFacts {
   public:
    std::optional<std::filesystem::path> find_program(HarnessId) const override { return "/opt/x/codex"; }
    std::string login_command(HarnessId, const std::optional<std::filesystem::path>& program) const override {
      return "& " + platform::powershell_quote(program->string()) + " login";
    }
    std::string antigravity_billing_kind(const std::optional<std::string>& type, bool keychain,
                                         bool) const override {
      return type == "oauth-personal" && keychain ? "subscription" : "none";
    }
  };

  AccountSignIn signin_with(platform::ProgramContext programs) {
    return AccountSignIn(*store, std::move(programs), AccountSignInOptions{.agent = facts});
  }
  platform::ProgramContext programs() { return platform::ProgramContext::native(nullptr, clock, log); }

  Facts facts;
  lumo::testing::TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  lumo::testing::MemoryVaultStore memory;
  std::optional<platform::Vault> vault;
  std::optional<AccountStore> store;
};

TEST_F(AccountSignInTest, LoginCommandCarriesTheFolderButNeverTheKey) {
  ConnectionFields fields{.credential = "sk-secret-0123456789abcdef"};
  ASSERT_THAT(create_connection(*store, HarnessId::Codex, "it's", "openrouter", fields, log), IsOk());
  const std::string folder = (dir.path() / ".lumo/accounts/codex/it-s").string();
  // The Windows form: the registry's PowerShell line after "$env:" assignments.
  platform::ProgramContext windows = programs();
  windows.rules = platform::SearchRules::windows(std::nullopt, {});
  AccountSignIn on_windows = signin_with(windows);
  EXPECT_EQ(on_windows.account_login_command(HarnessId::Codex, "default"), "& '/opt/x/codex' login");
  std::string command = on_windows.account_login_command(HarnessId::Codex, "it-s");
  EXPECT_THAT(command, ::testing::Not(HasSubstr("sk-secret")));
  EXPECT_THAT(command, ::testing::StartsWith("$env:CODEX_HOME='" + folder + "'; "));
  EXPECT_THAT(command, ::testing::EndsWith("; & '/opt/x/codex' login"));
  // Here: the sh line of the sign-in plan after "export" assignments, the key left out alike.
  AccountSignIn here = signin_with(programs());
  EXPECT_EQ(here.account_login_command(HarnessId::Codex, "default"), "'/opt/x/codex' 'login'");
  command = here.account_login_command(HarnessId::Codex, "it-s");
  EXPECT_THAT(command, ::testing::Not(HasSubstr("sk-secret")));
  EXPECT_THAT(command, ::testing::StartsWith("export CODEX_HOME='" + folder + "'; "));
  EXPECT_THAT(command, ::testing::EndsWith("; '/opt/x/codex' 'login'"));
  // Antigravity signs in inside Lumo: nothing to run.
  EXPECT_EQ(here.account_login_command(HarnessId::Gemini, "default"), "");
}

TEST_F(AccountSignInTest, SignInStateFromTheAgentsFiles) {
  AccountSignIn signin = signin_with(programs());
  EXPECT_FALSE(signin.account_signed_in(HarnessId::Codex, "x"));  // not stored
  ASSERT_THAT(create_connection(*store, HarnessId::OpenCode, "srv", "custom", {}, log), IsOk());
  EXPECT_TRUE(signin.account_signed_in(HarnessId::OpenCode, "srv"));  // connections are signed in

  EXPECT_FALSE(signin.account_signed_in(HarnessId::Codex, "default"));
  write_file(dir.path() / ".codex/auth.json", R"({"tokens": {"access_token": "t"}})");
  EXPECT_TRUE(signin.account_signed_in(HarnessId::Codex, "default"));

  write_file(dir.path() / ".pi/agent/auth.json", "{}");
  EXPECT_FALSE(signin.account_signed_in(HarnessId::Pi, "default"));
  write_file(dir.path() / ".pi/agent/auth.json", R"({"anthropic": {"type": "api"}})");
  EXPECT_TRUE(signin.account_signed_in(HarnessId::Pi, "default"));

  EXPECT_TRUE(signin.account_signed_in(HarnessId::Cursor, "default"));
  EXPECT_FALSE(signin.gemini_keychain_signed_in(dir.path() / ".gemini"));
  write_file(dir.path() / ".gemini/antigravity-acp/acp_token.json", "{}");
  EXPECT_TRUE(signin.gemini_keychain_signed_in(dir.path() / ".gemini"));
}

// The real Claude Code, from the pinned install the tests carry, answers its sign-in report
// offline: signed out in an empty folder, signed in with an API key in its environment.
TEST_F(AccountSignInTest, ClaudeCodeIsAskedForItsSignIn) {
  std::filesystem::path bin = std::filesystem::path(LUMO_TEST_AGENTS_DIR) / "claude/node_modules/.bin";
  ASSERT_TRUE(std::filesystem::exists(bin / "claude")) << "run scripts/setup to install the test agents";
  // Claude Code takes real time to answer; the run's limit is timed on the real clock.
  platform::ProgramContext context = platform::ProgramContext::native(nullptr, base::Clock::system(), log);
  context.search_path = bin.string() + ":" + context.search_path;
  AccountSignIn signin = signin_with(context);
  testing::ScopedEnv home("HOME", dir.path().c_str());
  testing::ScopedEnv no_key("ANTHROPIC_API_KEY", nullptr);
  auto added = add_account(*store, signin, HarnessId::Claude, "work");
  ASSERT_THAT(added, IsOk());
  EXPECT_FALSE(signin.account_signed_in(HarnessId::Claude, "work"));
  {
    testing::ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    EXPECT_TRUE(signin.account_signed_in(HarnessId::Claude, "work"));
  }
  // Claude Code kept its files in the account's folder, not the user's.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".claude.json"));
}

// A sign-in report that never comes is cut off at the limit (the fake clock runs it out at once)
// and counts as signed out.
TEST_F(AccountSignInTest, AHangingSignInReportIsCutOff) {
  std::filesystem::path bin = dir.path() / "bin";
  write_file(bin / "claude", "#!/bin/sh\nexec sleep 600\n");
  std::filesystem::permissions(bin / "claude", std::filesystem::perms::owner_all);
  platform::ProgramContext context = programs();
  context.search_path = bin.string() + ":" + context.search_path;
  EXPECT_FALSE(signin_with(context).account_signed_in(HarnessId::Claude, "default"));
}

}  // namespace account_signin_test
}  // namespace lumo::harness
