/*
 * These tests cover the planning of an agent update, from version texts to the command that would
 * run. The version helpers find and compare numbers. update_command_text then gives a PowerShell
 * line for Windows installs, and plan_agent_update gives an argument vector, its environment and
 * the program and script paths the update concerns. Both start from an UpdateTarget, whose agent,
 * install kind and paths decide the command or that there is none. No update is run; the tests
 * compare texts and make files only where links matter.
 */
#include "harness/updates/AgentUpdatePlan.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo::harness {
namespace {

using platform::InstallKind;
using platform::PathStyle;
using records::HarnessId;

TEST(UpdateVersions, TripleAndOrder) {
  struct Triple {
    std::string text;
    std::optional<std::string> triple;
  };
  const Triple triples[] = {
      {"Claude Code 2.1.5 (native)", "2.1.5"}, {"1.2.3.4", std::nullopt}, {"v1.2", std::nullopt},
      {"0.60.1-beta", "0.60.1"},               {"codex-cli 0.172.0", "0.172.0"}, {".1.2.3", std::nullopt},
      {"1..2.3 then 4.5.6", "4.5.6"},          {"", std::nullopt},
  };
  for (const Triple& t : triples)
    EXPECT_EQ(extract_version_triple(t.text), t.triple) << t.text;

  struct Older {
    std::string a, b;
    bool older;
  };
  // Parts compare as numbers, so 9 is below 10 where text order would say otherwise. A version
  // that runs out first is older, as "1.2" is against "1.2.0". A part that is no number makes the
  // answer false, even for "1.2.x" against "1.3.0", and a plus sign before a number is accepted.
  const Older pairs[] = {
      {"1.9.9", "1.10.0", true}, {"1.10.0", "1.9.9", false}, {"1.2.3", "1.2.3", false},
      {"1.2", "1.2.0", true},    {"1.2.x", "1.3.0", false},  {"1.2.3", "1.2.3-beta", false},
      {"0.9.0", "+1.0.0", true},
  };
  for (const Older& p : pairs)
    EXPECT_EQ(version_is_older(p.a, p.b), p.older) << p.a << " < " << p.b;
}

// The real path equals the program, as for an install without links. The fixed version 1.2.3 is
// the one seen in the expected commands.
UpdateTarget windows_target(HarnessId agent, std::string program, InstallKind kind) {
  UpdateTarget target;
  target.agent = agent;
  target.program = program;
  target.real_path = program;
  target.kind = std::move(kind);
  target.latest = "1.2.3";
  return target;
}

TEST(UpdateCommands, PowershellRecords) {
  InstallKind codex{.kind = InstallKind::Kind::Npm, .package = "@openai/codex"};
  InstallKind pi{.kind = InstallKind::Kind::Npm, .package = "@earendil-works/pi-coding-agent"};
  InstallKind installer{.kind = InstallKind::Kind::Installer};
  InstallKind other{.kind = InstallKind::Kind::Other};
  struct Case {
    UpdateTarget target;
    std::optional<std::string> text;
  };
  // A single quote inside a PowerShell single-quoted string is written twice, so O'Neil becomes
  // O''Neil. The cache path stands in double quotes because $HOME has to expand there. For npm
  // installs the program's folder serves as the prefix and is put at the front of Path. Codex gets
  // its install scripts allowed by name, while Pi has them switched off.
  const Case cases[] = {
      {windows_target(HarnessId::Codex, "C:\\Users\\O'Neil\\AppData\\Roaming\\npm\\codex.cmd", codex),
       "$env:npm_config_cache=\"$HOME\\.lumo\\npm-cache\"; $env:Path='C:\\Users\\O''Neil\\AppData\\Roaming\\npm'"
       "+';'+$env:Path; npm.cmd install -g --prefix 'C:\\Users\\O''Neil\\AppData\\Roaming\\npm' "
       "'--allow-scripts=@openai/codex' '@openai/codex@1.2.3'"},
      {windows_target(HarnessId::Pi, "C:\\npm\\pi.cmd", pi),
       "$env:npm_config_cache=\"$HOME\\.lumo\\npm-cache\"; $env:Path='C:\\npm'+';'+$env:Path; npm.cmd install -g "
       "--prefix 'C:\\npm' --ignore-scripts '@earendil-works/pi-coding-agent@1.2.3'"},
      {windows_target(HarnessId::Claude, "C:\\Users\\Me\\.local\\bin\\claude.exe", installer),
       "& 'C:\\Users\\Me\\.local\\bin\\claude.exe' install 1.2.3"},
      {windows_target(HarnessId::OpenCode, "C:\\Users\\Me\\.opencode\\bin\\opencode.exe", other),
       "& 'C:\\Users\\Me\\.opencode\\bin\\opencode.exe' upgrade 1.2.3"},
      // No command for these installs.
      {windows_target(HarnessId::OpenCode, "C:\\Tools\\opencode.exe", other), std::nullopt},
      {windows_target(HarnessId::Codex, "C:\\Users\\Me\\.local\\bin\\codex.exe", installer), std::nullopt},
      {windows_target(HarnessId::Gemini, "C:\\npm\\gemini.cmd", codex), std::nullopt},
      {windows_target(HarnessId::Codex, "C:\\npm\\codex.cmd",
                      InstallKind{.kind = InstallKind::Kind::Homebrew, .name = "codex"}),
       std::nullopt},
      {windows_target(HarnessId::Codex, "C:\\npm\\codex.cmd", InstallKind{.kind = InstallKind::Kind::Npm,
                                                                         .package = "Not A Name"}),
       std::nullopt},
  };
  // The path style is passed in, so the Windows commands can be checked on another system as well.
  for (const Case& c : cases)
    EXPECT_EQ(update_command_text(c.target, PathStyle::Windows), c.text) << c.target.program;

  // Installed for all users, where npm can't write: skipped.
  UpdateTarget locked = windows_target(HarnessId::Codex, "C:\\Program Files\\nodejs\\codex.cmd", codex);
  // With an npm install of a valid package, this flag alone turns the command into none.
  locked.in_place = false;
  EXPECT_EQ(update_command_text(locked, PathStyle::Windows), std::nullopt);
}

TEST(UpdateCommands, NativeInstallerPath) {
  std::optional<std::filesystem::path> home = std::filesystem::path("C:\\Users\\Me");
  // Windows paths match without regard to letter case. The next check shows that the program must
  // lie in ".local\bin" below the home folder, not just in some "bin".
  EXPECT_TRUE(is_claude_native_program("c:\\users\\me\\.local\\bin\\CLAUDE.exe", home, PathStyle::Windows));
  EXPECT_FALSE(is_claude_native_program("C:\\Users\\Me\\bin\\claude.exe", home, PathStyle::Windows));
  EXPECT_TRUE(is_claude_native_program("/home/me/.local/bin/claude", std::filesystem::path("/home/me"),
                                       PathStyle::Posix));
  // Without a home folder there is nothing to compare with, so the answer is no.
  EXPECT_FALSE(is_claude_native_program("/home/me/.local/bin/claude", std::nullopt, PathStyle::Posix));
}

TEST(UpdateCommands, ArgumentVectorsRunHere) {
  testing::TempDir temp;
  auto prefix = temp.path();
  auto package = prefix / "lib" / "node_modules" / "@openai" / "codex";
  testing::make_executable(package / "bin" / "codex.js");
  std::filesystem::create_directories(prefix / "bin");
  // The relative target is resolved from the folder of the link, "bin", not from the working
  // directory, and so leads to the script made above.
  std::filesystem::create_symlink("../lib/node_modules/@openai/codex/bin/codex.js", prefix / "bin" / "codex");

  UpdateTarget target;
  target.agent = HarnessId::Codex;
  // The program is the link a user would run and the real path is the script behind it. The two
  // differ so that the plan has to report both.
  target.program = prefix / "bin" / "codex";
  target.real_path = package / "bin" / "codex.js";
  target.kind = InstallKind{.kind = InstallKind::Kind::Npm, .package = "@openai/codex"};
  target.latest = "0.173.0";
  target.home = temp / "home";
  target.search_path = "/usr/bin";
  auto plan = plan_agent_update(target, PathStyle::Posix);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->how, "npm");
  // The prefix is the folder above "lib/node_modules" in the real path, which makes this a global
  // install. The arguments are a list, so no shell quoting is needed as in the PowerShell text.
  EXPECT_EQ(plan->argv.args, (std::vector<std::string>{"install", "-g", "--prefix", prefix.string(),
                                                       "--allow-scripts=@openai/codex", "@openai/codex@0.173.0"}));
  // The folder of the program comes first in PATH, ahead of the search path "/usr/bin" given in
  // the target. The npm cache goes below the target's home.
  EXPECT_EQ(plan->argv.env,
            (platform::EnvPairs{{"npm_config_cache", (temp / "home" / ".lumo" / "npm-cache").string()},
                                {"PATH", (prefix / "bin").string() + ":/usr/bin"}}));
  // The package folder holds programs and scripts of the install; the link is a script too.
  std::string folder = path_root_prefix(package.string());
  EXPECT_EQ(plan->roots.programs, std::vector<std::string>{folder});
  EXPECT_EQ(plan->roots.scripts,
            (std::vector<std::string>{folder, normalize_path_for_match((prefix / "bin" / "codex").string()),
                                      normalize_path_for_match((package / "bin" / "codex.js").string())}));

  // A project's own node_modules: installed into that project, not globally.
  target.real_path = temp / "proj" / "node_modules" / "@openai" / "codex" / "bin" / "codex.js";
  // The agent changes but the package stays, which shows that the script flag follows the agent
  // and the package name follows the install kind.
  target.agent = HarnessId::Pi;
  target.kind.package = "@openai/codex";
  // Nothing exists under "proj", so this plan rests on the path text alone. Here "node_modules"
  // lies directly in the folder without "lib" above it, which drops "-g" and makes "proj" the
  // prefix.
  auto local = plan_agent_update(target, PathStyle::Posix);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->argv.args, (std::vector<std::string>{"install", "--prefix", (temp / "proj").string(),
                                                        "--ignore-scripts", "@openai/codex@0.173.0"}));
}

TEST(UpdateCommands, InstallRootsOfTheOwnInstallers) {
  testing::TempDir temp;
  std::filesystem::create_directories(temp / "real" / "share");
  // The targets below are written through this link, so a written path and its canonical form
  // differ and can be told apart in the roots.
  std::filesystem::create_directory_symlink(temp / "real", temp / "link");
  UpdateTarget claude;
  claude.agent = HarnessId::Claude;
  claude.program = temp / "link" / "bin" / "claude";
  claude.real_path = claude.program;
  claude.kind = InstallKind{.kind = InstallKind::Kind::Installer};
  claude.latest = "2.1.5";
  claude.home = temp / "link";
  auto plan = plan_agent_update(claude, PathStyle::Posix);
  ASSERT_TRUE(plan.has_value());
  // The installed program updates itself, so it is the command, and it needs no extra environment.
  EXPECT_EQ(plan->argv, (UpdateArgv{claude.program.string(), {"install", "2.1.5"}, {}}));
  // The roots are the program file and the ".local/share/claude" folder of the home. The second
  // comes from `home`, not from where the program lies, so a wrong home would change it.
  EXPECT_EQ(plan->roots.programs,
            (std::vector<std::string>{normalize_path_for_match(claude.program.string()),
                                      path_root_prefix((temp / "link" / ".local" / "share" / "claude").string())}));
  EXPECT_TRUE(plan->roots.scripts.empty());

  UpdateTarget opencode;
  opencode.agent = HarnessId::OpenCode;
  opencode.program = temp / "link" / ".opencode" / "bin" / "opencode";
  // Made under "real" but also reached through "link", so the folder can be resolved and the
  // expected roots hold two forms of it.
  std::filesystem::create_directories(temp / "real" / ".opencode" / "bin");
  opencode.real_path = opencode.program;
  // Kind and home keep their defaults here, so the plan comes from the agent and its
  // ".opencode/bin" path.
  opencode.latest = "1.19.6";
  auto upgrade = plan_agent_update(opencode, PathStyle::Posix);
  ASSERT_TRUE(upgrade.has_value());
  EXPECT_EQ(upgrade->how, "upgrade");
  EXPECT_EQ(upgrade->argv.args, (std::vector<std::string>{"upgrade", "1.19.6"}));
  // Written and canonical forms of the .opencode folder.
  EXPECT_EQ(upgrade->roots.programs,
            (std::vector<std::string>{path_root_prefix((temp / "link" / ".opencode").string()),
                                      path_root_prefix((temp / "real" / ".opencode").string())}));
}

}  // namespace
}  // namespace lumo::harness
