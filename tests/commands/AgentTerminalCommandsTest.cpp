#include "commands/AgentTerminalCommands.h"

#include "../terminal/TerminalWindowsFixture.h"
#include "BridgeCommandFixture.h"
#include "Eventually.h"
#include "Matchers.h"
#include "TempDir.h"
#include "commands/AccountCommands.h"
#include "commands/ChatAgentCommands.h"
#include "harness/actions/AgentTerminalLines.h"
#include "platform/Analytics.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using records::HarnessId;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(AgentTerminalTest, KindAndPurposeOfACommand) {
  struct Case {
    std::string command;
    std::optional<HarnessId> agent;
    std::string_view kind;
    TerminalPurpose purpose;
  };
  const std::string node = "winget install -e --id OpenJS.NodeJS.LTS --source winget";
  const Case cases[] = {
      {"npx install something && opencode auth", std::nullopt, "login", TerminalPurpose::recheck()},
      {"npm install -g x; x upgrade", HarnessId::Pi, "update", TerminalPurpose::for_agent(HarnessId::Pi)},
      {"codex login", HarnessId::Codex, "login", TerminalPurpose::for_agent(HarnessId::Codex)},
      {"claude update", HarnessId::Claude, "update", TerminalPurpose::for_agent(HarnessId::Claude)},
      {node, std::nullopt, "install", TerminalPurpose::node(std::nullopt)},
      {node, HarnessId::Codex, "install", TerminalPurpose::node(HarnessId::Codex)},
      {"winget install -e --id Git.Git", std::nullopt, "install", TerminalPurpose::git()},
      {"irm https://claude.ai/install.ps1 | iex", std::nullopt, "install",
       TerminalPurpose::for_agent(HarnessId::Claude)},
      {"npm install -g opencode-ai", std::nullopt, "install", TerminalPurpose::recheck()},
      {harness::posix_node_install_line(HarnessId::Pi), HarnessId::Pi, "install", TerminalPurpose::node(HarnessId::Pi)},
      {harness::posix_node_install_line(std::nullopt), std::nullopt, "install", TerminalPurpose::node(std::nullopt)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent_command_kind(c.command), c.kind) << c.command;
    EXPECT_EQ(terminal_purpose(c.command, c.agent, platform::PathStyle::Windows), c.purpose) << c.command;
  }
}

class RecordingWorkspaceAnalytics final : public platform::Analytics {
 public:
  void track_event(std::string_view name, const nlohmann::ordered_json& properties) override {
    std::lock_guard guard(mutex);
    events.emplace_back(std::string(name), properties.dump());
  }
  void track_action(std::string_view name, std::string_view action,
                    const nlohmann::ordered_json& properties) override {
    nlohmann::ordered_json all = properties;
    all["action"] = std::string(action);
    track_event(name, all);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

// A real window's frame and command, run by a terminal program that shows nothing: what the
// command does, what is recorded, and the follow-up's answer in the window.
TEST(AgentTerminalTest, AnAgentsCommandRunsInAWatchedWindow) {
  lumo::testing::TempDir dir;
  const fs::path screen = dir / "screen.log";
  lumo::testing::make_executable(dir / "terminal",
                                 "#!/bin/sh\nshift\nexec \"$@\" > '" + screen.string() + "' 2>&1\n");
  terminal::windows_test::WindowsFixture lumo(base::Clock::system(), (dir / "terminal").string());
  RecordingWorkspaceAnalytics analytics;
  AgentTerminalNeeds needs{*lumo.windows, lumo.m_statuses, analytics};
  // A scan just made is served from the cache...
  (void)lumo.m_statuses.scan_agent_statuses();
  const int detections = lumo.m_probes.detections;
  (void)lumo.m_statuses.current_agent_statuses(false);
  ASSERT_EQ(lumo.m_probes.detections, detections);

  const fs::path out = dir / "out";
  const fs::path go = dir / "go";
  const std::string command =
      "printf 'update' > '" + out.string() + "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.05; done";
  ASSERT_THAT(open_agent_terminal(needs, command, HarnessId::Codex), lumo::testing::IsOk());
  // ...and stale once the window opened, before its command has ended.
  (void)lumo.m_statuses.current_agent_statuses(false);
  EXPECT_GT(lumo.m_probes.detections, detections);
  ASSERT_TRUE(lumo::testing::eventually([&] { return fs::exists(out); }, 30s));
  EXPECT_EQ(lumo::testing::read_text(out), "update");
  EXPECT_THAT(analytics.events, ::testing::ElementsAre(std::pair<std::string, std::string>{
                                    "agent_action", R"({"kind":"update","action":"terminal"})"}));

  lumo::testing::write_text(go, "");
  ASSERT_TRUE(lumo::testing::eventually(
      [&] { return lumo::testing::read_text(screen).find("you can close this window") != std::string::npos; },
      30s))
      << lumo::testing::read_text(screen);
  // Watched for Codex: the follow-up speaks of it.
  EXPECT_THAT(lumo::testing::read_text(screen), HasSubstr("Lumo: Done."));
  EXPECT_THAT(lumo::testing::read_text(screen), HasSubstr("Codex"));
  EXPECT_TRUE(lumo::testing::eventually([&] { return lumo.marker_folders().empty(); }, 30s));

  // A blank command opens nothing and records nothing.
  EXPECT_THAT(open_agent_terminal(needs, " \n ", HarnessId::Codex),
              lumo::testing::FailsWith("there's no command to run for this: nothing was opened"));
  EXPECT_EQ(analytics.events.size(), 1u);
}

// Through the registry, with the stand-ins' windows, which can't open here (no terminal program
// on their empty search path): the reply names the command Lumo chose itself.
class AgentTerminalCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    add_agent_terminal_commands(*registry);
    add_account_commands(*registry);
    start_bridge();
  }
  std::string error_of(const std::string& command, const json& args) {
    json frame = invoke(command, args);
    EXPECT_EQ(frame["ok"], false) << command << " " << args.dump();
    return frame["error"].is_string() ? frame["error"].get<std::string>() : frame.dump();
  }
};

TEST_F(AgentTerminalCommandsTest, ThePageNamesTheAgentAndTheActionNeverTheCommand) {
  struct Case {
    json args;
    std::string error;  // exact, or "…" + the part the reply must hold
  };
  const std::string failed = "…couldn't open a terminal window (";
  const Case cases[] = {
      {{{"harness", "foo"}, {"action", "install"}}, "unknown harness foo"},
      {{{"harness", "Claude"}, {"action", "install"}}, "unknown harness Claude"},
      {{{"harness", "codex"}, {"action", "npm install -g evil"}},
       "unknown terminal action npm install -g evil"},
      {{{"action", "update"}}, "no agent was given to update"},
      {{{"harness", "codex"}, {"command", "rm -rf ~"}}, "…missing required key action"},
      // Antigravity signs in inside Lumo; Node.js installs with the system's package manager.
      {{{"harness", "gemini"}, {"action", "signin"}},
       "there's no command to run for this: nothing was opened"},
      {{{"action", "node"}}, "…Open a terminal and run: if command -v apt-get >/dev/null 2>&1; then"},
      {{{"harness", "pi"}, {"action", "node"}}, "…pi needs Node.js 22.19 or newer"},
      {{{"harness", "cursor"}, {"action", "install"}},
       "…Open a terminal and run: curl https://cursor.com/install -fsS | bash"},
      {{{"harness", "claude"}, {"action", "install"}}, "…Open a terminal and run: env npm_config_cache="},
      {{{"harness", "pi"}, {"action", "signin"}}, "…Open a terminal and run: 'pi'"},
      // GitHub's client installs and signs in by the commands of its own status record.
      {{{"action", "gh_install"}}, "…and run: sudo apt install gh"},
      {{{"action", "gh_login"}, {"harness", nullptr}}, "…and run: gh auth login"},
      {{{"harness", "antigravity"}, {"action", "signin"}},
       "there's no command to run for this: nothing was opened"},
      {{{"harness", "codex"}, {"action", "install"}},
       "…'npm' 'install' '-g' '--allow-scripts=@openai/codex' '@openai/codex'"},
      {{{"harness", "opencode"}, {"action", "update"}}, failed},
  };
  for (const Case& c : cases) {
    const std::string error = error_of("harness_open_terminal", c.args);
    if (c.error.starts_with("…"))
      EXPECT_THAT(error, HasSubstr(c.error.substr(std::string_view("…").size()))) << c.args.dump();
    else
      EXPECT_EQ(error, c.error) << c.args.dump();
  }
}

TEST_F(AgentTerminalCommandsTest, AccountsAndUpdatesOpenTheirTerminals) {
  // A new account is stored even when its sign-in window can't open.
  EXPECT_THAT(error_of("account_add", {{"harness", "codex"}, {"name", "Work Stuff"}}),
              HasSubstr("couldn't open a terminal window ("));
  json listed = value("accounts_list", {{"harness", "codex"}});
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[1]["name"], "work-stuff");
  // Its sign-in carries its own folder.
  EXPECT_THAT(error_of("account_login", {{"harness", "codex"}, {"name", "work-stuff"}}),
              HasSubstr("export CODEX_HOME="));
  EXPECT_EQ(error_of("account_login", {{"harness", "codex"}, {"name", "nobody"}}), "no account \"nobody\"");
  EXPECT_EQ(error_of("account_add", {{"harness", "nope"}, {"name", "x"}}), "unknown harness nope");
  EXPECT_EQ(error_of("account_login", {{"harness", "nope"}, {"name", "x"}}), "unknown harness nope");
  // Antigravity's sign-in starts inside Lumo, never in a terminal.
  EXPECT_EQ(value("account_login", {{"harness", "gemini"}, {"name", "default"}}), nullptr);

  EXPECT_THAT(error_of("harness_update", {{"harness", "cursor"}}),
              HasSubstr("Open a terminal and run: curl https://cursor.com/install -fsS | bash"));
  EXPECT_THAT(error_of("harness_update", {{"harness", "claude"}}),
              HasSubstr("Open a terminal and run: 'claude' 'update'"));
  EXPECT_EQ(error_of("harness_update", {{"harness", "x"}}), "unknown harness x");
}

// An outcome entry's "Update Claude Code" and "Fix in <agent>" start the same update and login as
// the settings page; a window that can't open says how to run it by hand, and leaves no note in
// the chat.
TEST_F(AgentTerminalCommandsTest, AModelChoiceStartsTheUpdateOrTheLogin) {
  add_chat_agent_commands(*registry);
  const std::filesystem::path project = home.path() / "project";
  fs::create_directories(project);
  const std::string claude = store::create_session(data, project.string(), "claude").id;
  const std::string codex = store::create_session(data, project.string(), "codex").id;
  const auto choose = [&](const std::string& sid, std::string_view choice) {
    return error_of("chat_model_choice", {{"folder", project.string()}, {"sid", sid}, {"choice", choice}});
  };
  EXPECT_THAT(choose(claude, "update"), HasSubstr("Open a terminal and run: 'claude' 'update'"));
  EXPECT_THAT(choose(codex, "signin"), HasSubstr("Open a terminal and run:"));
  EXPECT_THAT(choose(codex, "signin"), HasSubstr("codex"));
  for (const std::string& sid : {claude, codex})
    EXPECT_TRUE(store::read_transcript(data, project.string(), sid).empty()) << sid;
}

// A chat that runs on a login of its own has that login opened to fix its sign-in, not the
// built-in one; the login's folder goes with the command, as from the settings page.
TEST_F(AgentTerminalCommandsTest, AModelChoicesLoginIsTheChatsOwn) {
  add_chat_agent_commands(*registry);
  EXPECT_THAT(error_of("account_add", {{"harness", "codex"}, {"name", "Work"}}),
              HasSubstr("couldn't open a terminal window ("));
  const std::filesystem::path project = home.path() / "project";
  fs::create_directories(project);
  const std::string sid = store::create_session(data, project.string(), "codex").id;
  ASSERT_TRUE(store::change_session(data, project.string(), sid, [](records::Session& chat) {
    chat.account = "work";
    return Result<store::Save>(store::Save::Yes);
  }));
  const std::string error =
      error_of("chat_model_choice", {{"folder", project.string()}, {"sid", sid}, {"choice", "signin"}});
  EXPECT_THAT(error, HasSubstr("export CODEX_HOME="));
  EXPECT_THAT(error, HasSubstr("work"));
}

TEST_F(AgentTerminalCommandsTest, TheUpdateLogOpensOnlyWhenThereIsOne) {
  EXPECT_EQ(error_of("agent_update_log_open", {{"harness", "codex"}}),
            "There is no log of an automatic update of Codex yet.");
  EXPECT_EQ(error_of("agent_update_log_open", {{"harness", "codexx"}}), "unknown harness codexx");
  // A folder in the log's place is no log.
  fs::create_directories(home / ".lumo" / "cache" / "agent-update-claude.log");
  EXPECT_EQ(error_of("agent_update_log_open", {{"harness", "claude"}}),
            "There is no log of an automatic update of Claude Code yet.");
}

}  // namespace
}  // namespace lumo::commands
