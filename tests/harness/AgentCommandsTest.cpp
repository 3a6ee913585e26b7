#include "harness/actions/AgentCommands.h"

#include "DetectTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "base/Text.h"
#include "harness/actions/AgentTerminalLines.h"
#include "platform/CommandLineText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace lumo::harness {
namespace {

using records::HarnessId;
using InstallKindKind = platform::InstallKind::Kind;

// The account code's npm install line stands in as a marked text, so what is built around it shows.
CommandTexts texts() {
  return {[](std::string_view package, std::string_view extra) {
            return "NPM<" + std::string(package) + "|" + std::string(extra) + ">";
          },
          "AGY-INSTALL"};
}

const std::string kCache = R"($env:npm_config_cache="$HOME\.lumo\npm-cache")";
const std::string kCodexSuffix = "; if ($?) { " + kCache + "; npx.cmd -y '@agentclientprotocol/codex-acp' --version }";
const std::string kPiSuffix = "; if ($?) { " + kCache + "; npx.cmd -y 'pi-acp' --version }";

TEST(AgentCommandsTest, LoginCommandsCallTheFoundProgramQuoted) {
  struct Case {
    HarnessId id;
    std::optional<std::string> program;
    std::string expected;
  };
  const Case cases[] = {
      {HarnessId::Claude, std::nullopt, "claude auth login --claudeai"},
      {HarnessId::Claude, "/o'brien/\u2018x\u2019/claude", "& '/o''brien/\u2018\u2018x\u2019\u2019/claude' auth login --claudeai"},
      {HarnessId::Codex, "/b/codex", "& '/b/codex' login"},
      {HarnessId::Gemini, std::nullopt, ""},
      {HarnessId::Gemini, "/a/agy_acp_server", ""},
      {HarnessId::OpenCode, std::nullopt, "opencode auth login"},
      {HarnessId::Cursor, "/c/cursor-agent", "& '/c/cursor-agent' login"},
      {HarnessId::Pi, std::nullopt, "pi"},
      {HarnessId::Pi, "/p/pi", "& '/p/pi'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(harness_login_command(c.id, c.program), c.expected) << c.expected;
}

TEST(AgentCommandsTest, InstallAndPlainUpdateCommandsPerAgent) {
  struct Case {
    HarnessId id;
    std::string install;
    std::string update;
  };
  const Case cases[] = {
      {HarnessId::Claude, "irm https://claude.ai/install.ps1 | iex", "claude update"},
      {HarnessId::Codex, "NPM<@openai/codex|>" + kCodexSuffix, "NPM<@openai/codex@latest|>"},
      {HarnessId::Gemini, "AGY-INSTALL", "AGY-INSTALL"},
      {HarnessId::OpenCode, "NPM<opencode-ai|>", "opencode upgrade"},
      {HarnessId::Cursor, "irm 'https://cursor.com/install?win32=true' | iex",
       "irm 'https://cursor.com/install?win32=true' | iex"},
      {HarnessId::Pi, "NPM<@earendil-works/pi-coding-agent|--ignore-scripts>" + kPiSuffix,
       "NPM<@earendil-works/pi-coding-agent@latest|--ignore-scripts>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harness_install_command(c.id, texts()), c.install);
    EXPECT_EQ(harness_update_command(c.id, texts()), c.update);
  }
  EXPECT_EQ(node_install_hint(),
            "if (Get-Command winget.exe -ErrorAction SilentlyContinue) { winget install -e --id OpenJS.NodeJS.LTS "
            "--source winget --accept-source-agreements --accept-package-agreements } else { Write-Output 'winget "
            "(App Installer) is not on this PC, so the Node.js download page is opening. Install the LTS version from "
            "there, then go back to Lumo.'; Start-Process 'https://nodejs.org/en/download' }");
}

TEST(AgentCommandsTest, UpdateAndReinstallFollowHowTheProgramWasInstalled) {
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  platform::ProgramContext context = detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  auto npm = [](std::string package) {
    platform::InstallKind kind;
    kind.kind = InstallKindKind::Npm;
    kind.package = std::move(package);
    return kind;
  };
  platform::InstallKind cask{InstallKindKind::Homebrew, "codex", true, "", ""};
  platform::InstallKind formula{InstallKindKind::Homebrew, "pi", false, "", ""};
  platform::InstallKind app{InstallKindKind::App, "", false, "", "/Applications/Open Code.app"};
  platform::InstallKind other;
  const std::string in_place = kCache + "; $env:Path='/g/bin'+';'+$env:Path; npm.cmd install -g --prefix '/g/bin' ";
  struct Case {
    HarnessId id;
    std::optional<std::filesystem::path> program;
    platform::InstallKind kind;
    StatusCommands expected;
  };
  const Case cases[] = {
      {HarnessId::Codex, "/g/bin/codex", npm("@openai/codex"),
       {"npm", in_place + "'--allow-scripts=@openai/codex' '@openai/codex@latest'",
        in_place + "'--allow-scripts=@openai/codex' '@openai/codex@latest'" + kCodexSuffix}},
      {HarnessId::Pi, "/g/bin/pi", npm("@earendil-works/pi-coding-agent"),
       {"npm", in_place + "'--allow-scripts=@earendil-works/pi-coding-agent' '@earendil-works/pi-coding-agent@latest'",
        in_place + "--ignore-scripts '@earendil-works/pi-coding-agent@latest'" + kPiSuffix}},
      // A package name npm wouldn't take: as for the agent's own installer.
      {HarnessId::Codex, "/g/bin/codex", npm("Bad_Name"),
       {"npm", "NPM<@openai/codex@latest|>", "NPM<@openai/codex|>" + kCodexSuffix}},
      {HarnessId::Claude, "/g/bin/claude", npm("Bad_Name"),
       {"npm", "& '/g/bin/claude' update", "irm https://claude.ai/install.ps1 | iex"}},
      {HarnessId::Codex, "/opt/homebrew/bin/codex", cask,
       {"Homebrew", "brew upgrade --cask codex", "brew reinstall --cask codex" + kCodexSuffix}},
      {HarnessId::Pi, "/opt/homebrew/bin/pi", formula, {"Homebrew", "brew upgrade pi", "brew reinstall pi" + kPiSuffix}},
      {HarnessId::Codex, "/Applications/Open Code.app/x/codex", app,
       {"app", "open '/Applications/Open Code.app'", "open '/Applications/Open Code.app'"}},
      {HarnessId::OpenCode, "/h/.opencode/bin/opencode", other,
       {"installer", "& '/h/.opencode/bin/opencode' upgrade", "NPM<opencode-ai|>"}},
      {HarnessId::OpenCode, "/usr/bin/opencode", other, {"", "& '/usr/bin/opencode' upgrade", "NPM<opencode-ai|>"}},
      {HarnessId::Cursor, "/h/.local/share/cursor-agent/versions/1/cursor-agent", other,
       {"installer", "irm 'https://cursor.com/install?win32=true' | iex", "irm 'https://cursor.com/install?win32=true' | iex"}},
      {HarnessId::Claude, std::nullopt, other, {"", "claude update", "irm https://claude.ai/install.ps1 | iex"}},
      {HarnessId::Pi, std::nullopt, other,
       {"", "NPM<@earendil-works/pi-coding-agent@latest|--ignore-scripts>",
        "NPM<@earendil-works/pi-coding-agent|--ignore-scripts>" + kPiSuffix}},
  };
  for (const Case& c : cases) {
    StatusCommands got = status_commands(c.id, c.program, c.kind, false, texts(), context);
    EXPECT_EQ(got.install, c.expected.install) << c.expected.update_command;
    EXPECT_EQ(got.update_command, c.expected.update_command);
    EXPECT_EQ(got.reinstall_command, c.expected.reinstall_command);
  }
  StatusCommands adapter = status_commands(HarnessId::Gemini, "/a/1.3.0/agy", other, true, texts(), context);
  EXPECT_EQ(adapter.install, "Lumo");
  EXPECT_EQ(adapter.update_command, "AGY-INSTALL");
  EXPECT_EQ(adapter.reinstall_command, "AGY-INSTALL");
  EXPECT_EQ(status_commands(HarnessId::Gemini, std::nullopt, other, false, texts(), context).install, "");
}

TEST(AgentCommandsTest, WhatRunsHereIsArgumentVectors) {
  const std::filesystem::path home = "/h";
  EXPECT_EQ(login_plan(HarnessId::Claude, std::filesystem::path("/b/it's/claude")),
            (CommandPlan{{"/b/it's/claude", {"auth", "login", "--claudeai"}, {}}}));
  EXPECT_EQ(login_plan(HarnessId::Pi, std::nullopt), (CommandPlan{{"pi", {}, {}}}));
  EXPECT_TRUE(login_plan(HarnessId::Gemini, std::nullopt).empty());
  const platform::EnvPairs cache{{"npm_config_cache", "/h/.lumo/npm-cache"}};
  EXPECT_EQ(install_plan(HarnessId::Pi, home),
            (CommandPlan{{"npm", {"install", "-g", "--ignore-scripts", "@earendil-works/pi-coding-agent"}, cache},
                         {"npx", {"-y", "pi-acp@0.0.34", "--version"}, cache}}));
  EXPECT_EQ(install_plan(HarnessId::Codex, home).back(),
            (CommandStep{"npx", {"-y", "@agentclientprotocol/codex-acp@2.13.0", "--version"}, cache}));
  EXPECT_TRUE(install_plan(HarnessId::Cursor, home).empty());
  EXPECT_EQ(install_plan(HarnessId::Claude, home),
            (CommandPlan{{"npm",
                          {"install", "-g", "--allow-scripts=@anthropic-ai/claude-code", "@anthropic-ai/claude-code"},
                          cache}}));
  platform::InstallKind npm{InstallKindKind::Npm, "", false, "@openai/codex", ""};
  EXPECT_EQ(update_plan(HarnessId::Codex, std::filesystem::path("/g/bin/codex"), std::nullopt, npm, home),
            (CommandPlan{
                {"npm",
                 {"install", "-g", "--prefix", "/g", "--allow-scripts=@openai/codex", "@openai/codex@latest"},
                 cache}}));
  EXPECT_EQ(update_plan(HarnessId::OpenCode, std::filesystem::path("/o/opencode"), std::nullopt, {}, home),
            (CommandPlan{{"/o/opencode", {"upgrade"}, {}}}));
}

TEST(AgentCommandsTest, TerminalCommandsComeFromTheStatusRecord) {
  EXPECT_EQ(sh_command_line({{"npm", {"install", "-g", "it's"}, {{"npm_config_cache", "/h/a b"}}},
                             {"/p/x", {}, {}}}),
            "env npm_config_cache='/h/a b' 'npm' 'install' '-g' 'it'\\''s' && '/p/x'");
  EXPECT_EQ(sh_command_line({}), "");

  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  platform::ProgramContext here = detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  platform::ProgramContext windows = here;
  windows.rules = platform::SearchRules::windows(std::nullopt, {});
  records::HarnessStatus codex = records::harness_status_for(HarnessId::Codex);
  codex.install_hint = "INSTALL";
  codex.update_command = "UPDATE";
  codex.login_command = "LOGIN";
  codex.node_hint = "NODE";
  const std::string cache = "env npm_config_cache=" + platform::sh_quote((home.path() / ".lumo/npm-cache").string());
  struct Case {
    std::string_view action;
    std::string windows;
    std::string here;
  };
  const Case cases[] = {
      {"install", "INSTALL",
       cache + " 'npm' 'install' '-g' '--allow-scripts=@openai/codex' '@openai/codex' && " + cache +
           " 'npx' '-y' '@agentclientprotocol/codex-acp@2.13.0' '--version'"},
      // No reinstall command of its own: the install.
      {"reinstall", "INSTALL", ""},
      {"update", "UPDATE", ""},
      {"signin", "LOGIN", "'codex' 'login'"},
      {"node", "NODE", ""},
  };
  for (const Case& c : cases) {
    auto action = parse_agent_terminal_action(c.action);
    ASSERT_TRUE(action) << c.action;
    EXPECT_EQ(agent_terminal_command(codex, *action, windows), c.windows) << c.action;
    if (c.action == "reinstall" || c.action == "update")
      EXPECT_EQ(agent_terminal_command(codex, *action, here), agent_terminal_command(codex, AgentTerminalAction::Install, here));
    else if (c.action == "node")
      EXPECT_THAT(agent_terminal_command(codex, *action, here), ::testing::HasSubstr("sudo apt-get install -y nodejs npm"));
    else
      EXPECT_EQ(agent_terminal_command(codex, *action, here), c.here) << c.action;
  }
  for (std::string_view unknown : {"", "Install", "login", "rm -rf /"}) EXPECT_FALSE(parse_agent_terminal_action(unknown));

  // Cursor is no package here: its own documented script installs, reinstalls and updates it.
  records::HarnessStatus cursor = records::harness_status_for(HarnessId::Cursor);
  cursor.install_hint = "irm 'https://cursor.com/install?win32=true' | iex";
  for (AgentTerminalAction action :
       {AgentTerminalAction::Install, AgentTerminalAction::Reinstall, AgentTerminalAction::Update}) {
    EXPECT_EQ(agent_terminal_command(cursor, action, here), "curl https://cursor.com/install -fsS | bash");
    EXPECT_EQ(agent_terminal_command(cursor, action, windows).find("curl "), std::string::npos);
  }
  EXPECT_EQ(node_terminal_command(windows), node_install_hint());
  EXPECT_EQ(node_terminal_command(here), posix_node_install_line(std::nullopt));
}

// An npm install reached on PATH through links (the user's own in ~/bin, then npm's in its prefix)
// updates and reinstalls in the prefix that holds the package, where npm put it, and never in the
// folder above the first link (the home folder, where npm would make a second install) or where
// npm's own settings say (which would leave the program Lumo runs as it was).
TEST(AgentCommandsTest, AnUpdateThroughLinksGoesToThePrefixThatHoldsThePackage) {
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  const std::filesystem::path prefix = home / ".npm-global";
  lumo::testing::make_executable(prefix / "lib/node_modules/@openai/codex/bin/codex.js",
                                 "#!/bin/sh\necho codex-cli 0.50.0\n");
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_symlink("../lib/node_modules/@openai/codex/bin/codex.js", prefix / "bin/codex");
  std::filesystem::create_directories(home / "bin");
  std::filesystem::create_symlink(prefix / "bin/codex", home / "bin/codex");
  platform::ProgramContext here =
      detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  const std::string cache = "env npm_config_cache=" + platform::sh_quote((home / ".lumo/npm-cache").string());
  for (const std::filesystem::path& found : {home / "bin/codex", prefix / "bin/codex"}) {
    SCOPED_TRACE(found.string());
    records::HarnessStatus codex = records::harness_status_for(HarnessId::Codex);
    codex.installed = true;
    codex.path = found.string();
    EXPECT_EQ(agent_terminal_command(codex, AgentTerminalAction::Update, here),
              cache + " 'npm' 'install' '-g' '--prefix' " + platform::sh_quote(prefix.string()) +
                  " '--allow-scripts=@openai/codex' '@openai/codex@latest'");
    // A copy that doesn't run is reinstalled where it is, the adapter's warm-up after it.
    codex.installed = false;
    codex.broken = "exited with code 1: bad settings file";
    EXPECT_EQ(agent_terminal_command(codex, AgentTerminalAction::Reinstall, here),
              cache + " 'npm' 'install' '-g' '--prefix' " + platform::sh_quote(prefix.string()) +
                  " '--allow-scripts=@openai/codex' '@openai/codex@latest' && " + cache +
                  " 'npx' '-y' '@agentclientprotocol/codex-acp@2.13.0' '--version'");
  }
}

// The Node.js install of this system, run by sh with stand-ins for the package managers, sudo and
// node: it installs with the package manager it finds, and checks the version the agent needs.
TEST(AgentCommandsTest, TheNodeInstallLineUsesThePackageManagerAndChecksTheVersion) {
  lumo::testing::TempDir dir;
  const std::filesystem::path bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const std::string calls = (dir / "calls").string();
  lumo::testing::make_executable(bin / "sudo", "#!/bin/sh\nexec \"$@\"\n");
  lumo::testing::make_executable(bin / "node", "#!/bin/sh\n[ \"$1\" = --version ] && read v < '" +
                                                    (dir / "version").string() + "' && echo \"$v\"\n");
  const std::string get_it = "Get Node.js 22 (LTS) from https://nodejs.org/en/download, then go back to Lumo.";
  struct Case {
    std::string manager;  // the stand-in found on PATH ("" for none)
    std::optional<HarnessId> agent;
    std::string version;  // what `node --version` prints ("" for no node at all)
    bool ok;
    std::string said;  // what the line prints after the install ("" for nothing)
  };
  const Case cases[] = {
      {"apt-get", HarnessId::Codex, "v18.19.0", true, ""},
      {"apt-get", HarnessId::Pi, "v18.19.0", false,
       "pi needs Node.js 22.19 or newer, and the Node.js here is 18.19.0. " + get_it},
      {"dnf", HarnessId::Pi, "v22.19.0", true, ""},
      {"pacman", HarnessId::Pi, "v24.1.0", true, ""},
      {"apt-get", HarnessId::Pi, "v22.3.1", false, "pi needs Node.js 22.19 or newer, and the Node.js here is 22.3.1. " + get_it},
      {"apt-get", std::nullopt, "", false,
       "Lumo's agents need Node.js 18.0 or newer, and the Node.js here is none. " + get_it},
      {"", HarnessId::Claude, "", false, "Lumo knows no package manager on this computer. " + get_it},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manager + " " + c.version);
    for (const char* manager : {"apt-get", "dnf", "pacman"}) std::filesystem::remove(bin / manager);
    std::filesystem::remove(calls);
    if (!c.manager.empty())
      lumo::testing::make_executable(bin / c.manager, "#!/bin/sh\necho \"$0 $*\" >> '" + calls + "'\n");
    if (c.version.empty())
      std::filesystem::remove(dir / "version");
    else
      lumo::testing::write_text(dir / "version", c.version + "\n");
    const lumo::testing::ToolOutput run =
        lumo::testing::run_tool({"/bin/sh", "-c", posix_node_install_line(c.agent)}, {"PATH=" + bin.string()});
    EXPECT_EQ(run.ok(), c.ok) << run.out << run.err;
    EXPECT_EQ(base::trim(run.out), c.said);
    const std::string ran = std::filesystem::exists(calls) ? lumo::testing::read_text(calls) : "";
    const std::map<std::string, std::string> installs = {{"apt-get", "install -y nodejs npm"},
                                                         {"dnf", "install -y nodejs npm"},
                                                         {"pacman", "-S --needed nodejs npm"}};
    EXPECT_EQ(ran, c.manager.empty() ? "" : (bin / c.manager).string() + " " + installs.at(c.manager) + "\n");
  }
}

}  // namespace
}  // namespace lumo::harness
