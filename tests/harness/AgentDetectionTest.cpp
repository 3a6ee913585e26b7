#include "harness/registry/AgentDetection.h"
#include "platform/ProgramResolution.h"

#include "DetectTestSupport.h"
#include "FakeClock.h"
#include "TestProgramLookups.h"
#include "Matchers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumo::harness {
namespace {

using records::HarnessId;
using records::HarnessStatus;

// The warm-ups detection started, in order.
class RecordedWarmUps final : public AdapterWarmUp {
 public:
  void start_warm_up(const std::filesystem::path& npx, std::vector<std::string> packages) override {
    started.emplace_back(npx, std::move(packages));
  }
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
};

class AgentDetectionTest : public ::testing::Test {
 protected:
  lumo::testing::TempDir home;
  lumo::testing::TempDir bin;
  lumo::testing::CaptureLogger log;
  std::vector<std::filesystem::path> folders;
  std::map<std::string, std::string, std::less<>> env;
  base::Clock* clock = &base::Clock::system();
  NoAccounts no_accounts{home.path()};
  const AccountLookup* accounts = &no_accounts;
  AdapterReleases releases{home.path(), nullptr, base::Clock::system(), log};
  RecordedWarmUps warm_up;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>& warm_ups = warm_up.started;
  NoAdapterWarmUp no_warm_up;
  // The lookups as `context()` makes them at each call.
  struct Lookups final : platform::ProgramLookups {
    AgentDetectionTest& fixture;
    explicit Lookups(AgentDetectionTest& f) : fixture(f) {}
    platform::ProgramContext program_context() const override { return fixture.context(); }
  } lookups{*this};

  // The search path, when a test gives one of its own instead of the folders and the system's.
  std::optional<std::string> search_path;

  platform::ProgramContext context() {
    platform::ProgramContext context = detect_test::detect_context(home.path(), folders, env, *clock, log);
    if (search_path) context.search_path = *search_path;
    return context;
  }

  AgentDetector detector() {
    return AgentDetector({.context = lookups,
                          .accounts = *accounts,
                          .releases = releases,
                          .npm_global_install = [](std::string_view p, std::string_view) { return "npm.cmd install -g " + std::string(p); },
                          .warm_up = warm_up});
  }

  void use_real_agents() {
    folders = {detect_test::real_agent_bin("claude", "claude").parent_path(),
               detect_test::real_agent_bin("codex-acp", "codex").parent_path()};
  }
  // The real Gemini CLI program, installed where Antigravity's adapter goes.
  std::filesystem::path install_adapter_copy(std::string_view version) {
    std::filesystem::path folder = adapter_versions_folder(home.path()) / version;
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(detect_test::real_agent_bin("gemini", "gemini"), folder / "agy_acp_server");
    return folder / "agy_acp_server";
  }
};

TEST_F(AgentDetectionTest, TheRealAgentsAreFoundWithTheirVersionsAndNobodySignedIn) {
  use_real_agents();
  std::filesystem::path adapter = install_adapter_copy("0.72.0");
  std::vector<HarnessStatus> statuses = detector().detect_all();
  ASSERT_EQ(statuses.size(), 6u);

  const HarnessStatus& claude = statuses[0];
  std::string claude_path = detect_test::real_agent_bin("claude", "claude").string();
  EXPECT_TRUE(claude.installed) << claude.broken.value_or("");
  EXPECT_EQ(claude.path, claude_path);
  EXPECT_EQ(claude.version, "2.1.349 (Claude Code)");
  EXPECT_EQ(claude.auth, (records::AuthStatus{"none", "not logged in"}));
  EXPECT_EQ(claude.update, std::nullopt);
  EXPECT_EQ(claude.install, "npm");
  EXPECT_FALSE(claude.uses_acp);
  EXPECT_FALSE(claude.store_present);
  EXPECT_TRUE(claude.also.empty());

  const HarnessStatus& codex = statuses[1];
  EXPECT_TRUE(codex.installed) << codex.broken.value_or("");
  EXPECT_EQ(codex.version, "codex-cli 0.172.0");
  EXPECT_EQ(codex.auth, (records::AuthStatus{"none", "not logged in"}));
  EXPECT_EQ(codex.install, "npm");
  EXPECT_FALSE(codex.needs_node);
  EXPECT_TRUE(codex.update_command.find("'@openai/codex@latest'") != std::string::npos) << codex.update_command;

  const HarnessStatus& gemini = statuses[2];
  EXPECT_TRUE(gemini.installed);
  EXPECT_EQ(gemini.path, adapter.string());
  EXPECT_EQ(gemini.version, "0.72.0");
  EXPECT_EQ(gemini.install, "Lumo");
  EXPECT_EQ(gemini.update, "1.3.0");  // the built-in release, with no registry copy yet
  EXPECT_EQ(gemini.auth, (records::AuthStatus{"none", "not signed in"}));
  EXPECT_TRUE(gemini.connect_in_app);
  EXPECT_EQ(gemini.login_command, "");

  // Every line is the one that runs on this system: npm's for the npm packages and Cursor's own
  // shell installer; no PowerShell anywhere.
  const struct {
    HarnessId id;
    std::string_view install;
  } missing[] = {{HarnessId::OpenCode, "'npm' 'install' '-g' '--allow-scripts=opencode-ai' 'opencode-ai'"},
                 {HarnessId::Cursor, "curl https://cursor.com/install -fsS | bash"},
                 {HarnessId::Pi, "'npm' 'install' '-g' '--ignore-scripts' '@earendil-works/pi-coding-agent'"}};
  for (const auto& [id, install] : missing) {
    const HarnessStatus& status = statuses[static_cast<std::size_t>(id)];
    SCOPED_TRACE(status.name);
    EXPECT_FALSE(status.installed);
    EXPECT_FALSE(status.path);
    EXPECT_EQ(status.install, "");
    EXPECT_NE(status.install_hint.find(install), std::string::npos) << status.install_hint;
    EXPECT_EQ(status.reinstall_command, status.install_hint);
    EXPECT_NE(status.node_hint.find("sudo apt-get install -y nodejs npm"), std::string::npos) << status.node_hint;
    for (const std::string* line : {&status.install_hint, &status.update_command, &status.reinstall_command,
                                    &status.login_command, &status.node_hint})
      for (std::string_view windows : {"irm ", "| iex", "winget", "npm.cmd", "& '"})
        EXPECT_EQ(line->find(windows), std::string::npos) << *line;
  }
  EXPECT_EQ(claude.login_command, "'" + claude_path + "' 'auth' 'login' '--claudeai'");
  // An npm package needs Node.js first where npm isn't found; Cursor's installer needs none.
  search_path = bin.path().string();
  EXPECT_TRUE(detector().detect_harness(HarnessId::OpenCode).needs_node);
  EXPECT_TRUE(detector().detect_harness(HarnessId::Claude).needs_node);
  EXPECT_FALSE(detector().detect_harness(HarnessId::Cursor).needs_node);
  lumo::testing::make_executable(bin / "npm");
  EXPECT_FALSE(detector().detect_harness(HarnessId::OpenCode).needs_node);
  search_path.reset();
  // Codex's adapter is warmed once, pinned; a second scan starts nothing.
  ASSERT_EQ(warm_ups.size(), 1u);
  EXPECT_EQ(warm_ups[0].second, std::vector<std::string>{"@agentclientprotocol/codex-acp@2.13.0"});
  detector();  // a new detector is a new run
  AgentDetector same = detector();
  same.detect_all();
  same.detect_all();
  EXPECT_EQ(warm_ups.size(), 2u);
}

TEST_F(AgentDetectionTest, ClaudeCodeSignInFollowsItsVariablesAndFiles) {
  use_real_agents();
  AgentDetector agents = detector();
  env["ANTHROPIC_API_KEY"] = "   ";
  EXPECT_EQ(agents.detect_harness(HarnessId::Claude).auth,
            (records::AuthStatus{"subscription", "Claude Pro/Max (Claude Code login)"}));
  detect_test::put_text(home / ".claude" / ".credentials.json", "{}");
  env["ANTHROPIC_API_KEY"] = "sk-ant-x";
  EXPECT_EQ(agents.detect_harness(HarnessId::Claude).auth, (records::AuthStatus{"api_key", "ANTHROPIC_API_KEY"}));
  env.erase("ANTHROPIC_API_KEY");
  detect_test::put_text(home / ".claude.json", R"({"oauthAccount":{"emailAddress":"","organizationName":"Acme"}})");
  std::filesystem::create_directories(home / ".claude" / "projects");
  HarnessStatus status = agents.detect_harness(HarnessId::Claude);
  EXPECT_EQ(status.auth, (records::AuthStatus{"subscription", "Claude Pro/Max (Claude Code login)"}));
  EXPECT_EQ(status.account, "Acme");
  EXPECT_TRUE(status.store_present);
  detect_test::put_text(home / ".claude.json", R"({"oauthAccount":{"emailAddress":"a@b.c","organizationName":"Acme"}})");
  EXPECT_EQ(agents.detect_harness(HarnessId::Claude).account, "a@b.c · Acme");
}

TEST_F(AgentDetectionTest, CodexAsksItsOwnProgramWhoIsSignedIn) {
  use_real_agents();
  AgentDetector agents = detector();
  env["OPENAI_API_KEY"] = "sk-env";
  // The program answers "Not logged in" with a failing exit: not signed in, the variable aside.
  EXPECT_EQ(agents.detect_harness(HarnessId::Codex).auth, (records::AuthStatus{"none", "not logged in"}));

  platform::ProcCommand login = platform::proc_command(detect_test::real_agent_bin("codex-acp", "codex").string(), context());
  login.args({"login", "--with-api-key"}).env("HOME", home.path().string()).set_input("sk-test-123\n");
  ASSIGN_OR_FAIL(platform::CommandOutput out, platform::command_output_limited(login, std::chrono::seconds(60), base::Clock::system()));
  ASSERT_TRUE(out.status.success()) << out.err;
  EXPECT_EQ(agents.detect_harness(HarnessId::Codex).auth,
            (records::AuthStatus{"api_key", "OPENAI_API_KEY (codex login --with-api-key)"}));

  // Without its program, a left-over auth.json can't be read for certain.
  folders.clear();
  EXPECT_EQ(agents.detect_harness(HarnessId::Codex).auth,
            (records::AuthStatus{"unknown", "auth.json present, binary missing"}));
}

TEST_F(AgentDetectionTest, AHangingSignInCheckIsStoppedAtFiveSeconds) {
  lumo::testing::FakeClock fake;
  clock = &fake;
  detect_test::link_fakes(bin.path(), {"codex", "cursor-agent"});
  folders = {bin.path()};
  detect_test::put_text(home / ".fake-agent-hang-login", "");
  detect_test::put_text(home / ".fake-agent-hang-status", "");
  std::atomic<bool> done{false};
  // Fake time runs only while a fake program hangs, so its version answers in time.
  std::thread ticker([&] {
    while (!done) {
      if (std::filesystem::exists(home / ".fake-agent-hanging")) fake.advance(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  AgentDetector agents = detector();
  HarnessStatus codex = agents.detect_harness(HarnessId::Codex);
  std::filesystem::remove(home / ".fake-agent-hanging");
  HarnessStatus cursor = agents.detect_harness(HarnessId::Cursor);
  done = true;
  ticker.join();
  EXPECT_EQ(codex.version, "codex 1.2.3");
  EXPECT_EQ(codex.auth, (records::AuthStatus{"unknown", "codex login status didn't answer"}));
  EXPECT_EQ(cursor.auth, (records::AuthStatus{"unknown", "cursor-agent status didn't answer"}));
}

TEST_F(AgentDetectionTest, CursorOpenCodeAndPiReadTheirOwnSignIns) {
  detect_test::link_fakes(bin.path(), {"cursor-agent", "opencode", "pi"});
  folders = {bin.path()};
  AgentDetector agents = detector();
  EXPECT_EQ(agents.detect_harness(HarnessId::Cursor).auth, (records::AuthStatus{"none", "not logged in"}));
  detect_test::put_text(home / ".cursor" / "fake-status.json", R"({"isAuthenticated":true})");
  detect_test::put_text(home / ".cursor" / "cli-config.json", R"({"authInfo":{"email":"  dev@example.com "}})");
  HarnessStatus cursor = agents.detect_harness(HarnessId::Cursor);
  EXPECT_EQ(cursor.auth, (records::AuthStatus{"subscription", "Cursor (cursor-agent login)"}));
  EXPECT_EQ(cursor.account, "dev@example.com");
  EXPECT_EQ(cursor.version, "cursor-agent 1.2.3");
  EXPECT_TRUE(cursor.also.empty());
  env["CURSOR_API_KEY"] = "k";
  detect_test::put_text(home / ".fake-agent-hang-status", "");  // never asked
  EXPECT_EQ(agents.detect_harness(HarnessId::Cursor).auth, (records::AuthStatus{"api_key", "CURSOR_API_KEY"}));

  detect_test::put_text(home / ".local/share/opencode/auth.json", R"({"anthropic":{"type":"oauth"}})");
  EXPECT_EQ(agents.detect_harness(HarnessId::OpenCode).auth, (records::AuthStatus{"none", "not logged in"}));
  env["ANTHROPIC_API_KEY"] = "k";
  EXPECT_EQ(agents.detect_harness(HarnessId::OpenCode).auth, (records::AuthStatus{"api_key", "provider env var"}));
  detect_test::put_text(home / ".local/share/opencode/auth.json",
             R"({"openrouter":{"type":"api"},"github-copilot":{"type":"oauth"},"x":{"type":"wellknown"}})");
  EXPECT_EQ(agents.detect_harness(HarnessId::OpenCode).auth, (records::AuthStatus{"subscription", "OAuth: github-copilot"}));

  detect_test::put_text(home / ".pi/agent/auth.json", R"({"openai":{"type":"oauth"},"zed":7,"anthropic":{"type":"oauth"}})");
  EXPECT_EQ(agents.detect_harness(HarnessId::Pi).auth, (records::AuthStatus{"subscription", "OAuth: openai, anthropic"}));
  detect_test::put_text(home / ".pi/agent/auth.json", R"({"openai":{"type":"api_key"},"b":{"type":"api_key"}})");
  EXPECT_EQ(agents.detect_harness(HarnessId::Pi).auth, (records::AuthStatus{"api_key", "API keys: openai, b"}));
  detect_test::put_text(home / ".pi/agent/auth.json", "not json");
  HarnessStatus pi = agents.detect_harness(HarnessId::Pi);
  EXPECT_EQ(pi.auth, (records::AuthStatus{"api_key", "provider env var"}));
  EXPECT_EQ(pi.login_command, "'" + (bin / "pi").string() + "'");
}

class ApiConnection final : public AccountLookup {
 public:
  platform::EnvPairs account_agent_env(std::string_view, std::optional<std::string_view>) const override { return {}; }
  std::vector<records::Account> harness_accounts(HarnessId id) const override {
    records::Account account;
    account.harness = std::string(records::harness_id_text(id));
    account.name = "work";
    account.kind = "api";
    return {account};
  }
  std::optional<records::Account> find_account(HarnessId, std::string_view) const override { return std::nullopt; }
  std::optional<std::filesystem::path> harness_home_dir(HarnessId, std::string_view) const override { return std::nullopt; }
};

TEST_F(AgentDetectionTest, AnApiConnectionInLumoCountsWhenNothingElseIsSignedIn) {
  ApiConnection api;
  accounts = &api;
  AgentDetector agents = detector();
  for (HarnessId id : records::kHarnessIds)
    EXPECT_EQ(agents.detect_harness(id).auth, (records::AuthStatus{"api_key", "API connection in Lumo"}));
}

TEST_F(AgentDetectionTest, ProgramsThatFailTellWhatTheyLack) {
  // An npm-installed program whose Node.js is gone, and one that fails for its own reasons.
  std::filesystem::path package = home / "lib" / "node_modules" / "@openai" / "codex" / "bin";
  lumo::testing::make_executable(package / "codex.js", "#!/bin/sh\necho 'env: node: No such file' >&2\nexit 127\n");
  std::filesystem::create_directories(bin.path());
  std::filesystem::create_symlink(package / "codex.js", bin / "codex");
  folders = {bin.path()};
  HarnessStatus with_node = detector().detect_harness(HarnessId::Codex);
  EXPECT_FALSE(with_node.installed);
  EXPECT_EQ(with_node.path, (bin / "codex").string());
  EXPECT_EQ(with_node.broken, "exited with code 127: env: node: No such file");
  EXPECT_EQ(with_node.broken_needs, std::nullopt);
  EXPECT_EQ(with_node.version, std::nullopt);

  // Without the system folders no node is found.
  lumo::testing::FixedProgramLookups bare{context()};
  bare.context.search_path = bin.path().string();
  AgentDetector no_node({.context = bare,
                         .accounts = no_accounts,
                         .releases = releases,
                         .npm_global_install = {},
                         .warm_up = no_warm_up});
  HarnessProbe probe = no_node.version_probe(HarnessId::Codex);
  EXPECT_EQ(probe.broken, "needs Node.js to run: its --version exited with code 127: env: node: No such file");
  EXPECT_EQ(probe.broken_needs, "node");

  // Without Node.js, only a program that runs on it is said to need it: an npm package's script
  // that names node on its "#!" line does, a native program in a package (Claude Code's
  // "claude.exe", stood for here by a shell script) fails with its own words.
  struct Case {
    HarnessId agent;
    std::filesystem::path script;  // below home/lib/node_modules
    std::string text;
    std::optional<std::string> needs;
  };
  const Case cases[] = {
      {HarnessId::OpenCode, "opencode-ai/bin/opencode", "#!/usr/bin/env node\nprocess.exit(1)\n", "node"},
      {HarnessId::Pi, "@earendil-works/pi-coding-agent/dist/pi", "#!/no/such/node --no-warnings\n", "node"},
      {HarnessId::Claude, "@anthropic-ai/claude-code/bin/claude.exe",
       "#!/bin/sh\necho 'bad settings file' >&2\nexit 1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script.string());
    const std::filesystem::path script = home / "lib" / "node_modules" / c.script;
    lumo::testing::make_executable(script, c.text);
    std::filesystem::create_symlink(script, bin / harness_program_names(c.agent).front());
    HarnessProbe failed = no_node.version_probe(c.agent);
    EXPECT_EQ(failed.broken_needs, c.needs);
    if (!c.needs) {
      EXPECT_EQ(failed.broken, "exited with code 1: bad settings file");
    }
  }

  // A Git Bash setting that names no file breaks Claude Code, whose version still shows.
  use_real_agents();
  env["CLAUDE_CODE_GIT_BASH_PATH"] = "/no/such/bash";
  HarnessStatus claude = detector().detect_harness(HarnessId::Claude);
  EXPECT_FALSE(claude.installed);
  EXPECT_EQ(claude.version, "2.1.349 (Claude Code)");
  EXPECT_EQ(claude.broken_needs, "git_path");
  EXPECT_EQ(claude.broken, "is told its Git Bash is at /no/such/bash (CLAUDE_CODE_GIT_BASH_PATH), but there's no such "
                           "file: correct that setting or remove it, then check again");
}

// pi's package on a Node.js older than it asks for fails at its first line: the check says which
// Node.js it needs and which it found, so Install Node.js is offered, not a reinstall of pi. One
// that is new enough leaves the failure as it is.
TEST_F(AgentDetectionTest, AnAgentOnTooOldANodeSaysWhichNodeItNeeds) {
  const std::filesystem::path node_bin = home / "node" / "bin";
  const std::filesystem::path script =
      home / "lib" / "node_modules" / "@earendil-works" / "pi-coding-agent" / "dist" / "cli.js";
  lumo::testing::make_executable(script, "#!" + (node_bin / "node").string() + "\n");
  std::filesystem::create_directories(bin.path());
  std::filesystem::create_symlink(script, bin / "pi");
  search_path = bin.path().string() + ":" + node_bin.string() + ":/usr/bin:/bin";
  AgentDetector agents = detector();
  struct Case {
    std::string node;  // what `node --version` prints
    std::optional<std::string> broken;
    std::optional<std::string> needs;
  };
  const std::string failed = "exited with code 1: file:///pi/dist/cli.js:2";
  const Case cases[] = {
      {"v20.20.2",
       "needs Node.js 22.19 or newer to run, and the Node.js here is 20.20.2: its --version " + failed,
       "node"},
      {"v22.19.0", failed, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    lumo::testing::make_executable(node_bin / "node",
                                   "#!/bin/sh\n[ \"$1\" = --version ] && { echo " + c.node +
                                       "; exit 0; }\necho 'file:///pi/dist/cli.js:2' >&2\nexit 1\n");
    HarnessProbe probe = agents.version_probe(HarnessId::Pi);
    EXPECT_EQ(probe.broken, c.broken);
    EXPECT_EQ(probe.broken_needs, c.needs);
  }
}

TEST_F(AgentDetectionTest, OtherCopiesAreListedOnceAndNeverTheOneInUse) {
  detect_test::link_fakes(bin / "a", {"pi"});
  detect_test::link_fakes(bin / "b", {"pi"});
  std::filesystem::create_directories(bin / "c");
  std::filesystem::create_symlink(bin / "a" / "pi", bin / "c" / "pi");  // the same program again
  lumo::testing::make_executable(bin / "d" / "pi", "#!/bin/sh\necho 'pi 0.9.0'\n");
  std::filesystem::create_directories(bin / "e");
  std::filesystem::create_symlink(bin / "d" / "pi", bin / "e" / "pi");
  // An "agent" outside any cursor-agent folder is not Cursor's.
  lumo::testing::make_executable(bin / "d" / "agent", "#!/bin/sh\necho agent\n");
  folders = {bin / "a", bin / "b", bin / "c", bin / "d", bin / "e"};
  AgentDetector agents = detector();
  HarnessStatus pi = agents.detect_harness(HarnessId::Pi);
  EXPECT_EQ(pi.path, (bin / "a" / "pi").string());
  ASSERT_EQ(pi.also.size(), 1u);
  EXPECT_EQ(pi.also[0], (records::OtherCopy{"pi 0.9.0", "", (bin / "d" / "pi").string()}));
  EXPECT_FALSE(agents.detect_harness(HarnessId::Cursor).path);
}

TEST_F(AgentDetectionTest, CursorsSignedInEmailNeedsAnAtSign) {
  base::Clock& system = base::Clock::system();
  EXPECT_FALSE(auth_file_email(home.path(), system));
  detect_test::put_text(home / ".cursor" / "cli-config.json", R"({"authInfo":{"email":"nobody"}})");
  EXPECT_FALSE(auth_file_email(home.path(), system));
  detect_test::put_text(home / ".cursor" / "cli-config.json", R"({"authInfo":{"email":7}})");
  EXPECT_FALSE(auth_file_email(home.path(), system));
  detect_test::put_text(home / ".cursor" / "cli-config.json", R"({"authInfo":{"email":" a@b "}})");
  EXPECT_EQ(auth_file_email(home.path(), system), "a@b");
}

}  // namespace
}  // namespace lumo::harness
