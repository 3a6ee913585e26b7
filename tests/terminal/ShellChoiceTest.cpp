/*
 * Checks how a saved setting and the set of programs found on the machine are turned into one
 * Shell, and into the JSON reply that describes it. Terminals and scripts have separate settings
 * and separate fallback orders, so each has its own table of Windows cases. Those tables pass
 * FoundShells values directly and need no programs on disk. The last test covers the same path end
 * to end: it searches a temporary folder, reads and writes the config value, and then asks for the
 * shells and the reply.
 */
#include "terminal/ShellChoice.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/EnvVars.h"
#include "platform/LoginEnvironment.h"
#include "platform/PathText.h"
#include "platform/ProgramContext.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::terminal {
namespace {

using platform::PathStyle;
using Json = nlohmann::ordered_json;

const std::string kPwsh = R"(C:\Program Files\PowerShell\7\pwsh.exe)";
const std::string kWinPs = R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)";
const std::string kGitBash = R"(C:\Program Files\Git\bin\bash.exe)";
const std::string kCmd = R"(C:\Windows\System32\cmd.exe)";

// The values fill the slots in the order pwsh, windows_powershell, git_bash, cmd. These sets copy
// the strings above, and globals in one source file are initialised from top to bottom, so they
// have to stay below them.
const FoundShells kAll{kPwsh, kWinPs, kGitBash, kCmd};
const FoundShells kNoPowershell{std::nullopt, std::nullopt, kGitBash, kCmd};
const FoundShells kWinPsOnly{std::nullopt, kWinPs, std::nullopt, kCmd};
const FoundShells kNothing{};

// The value is a Json and not a string, so a row can also pass a setting of the wrong type, such
// as the number 3.
Json shell_settings(std::string_view key, Json value) {
  Json object = Json::object();
  object[std::string(key)] = std::move(value);
  return object;
}

// The setting's name is matched without regard to case or outer spaces, so "  CMD " means cmd. A
// name that is unknown, of the wrong type or not found falls back to PowerShell 7, then Windows
// PowerShell, then Command Prompt. The fallback passes over Git Bash: with kNoPowershell the
// result is cmd although bash was found.
TEST(ShellChoiceTest, WindowsTerminalShellRules) {
  struct Case {
    Json settings;
    FoundShells found;
    Shell expected;
  };
  const Case cases[] = {
      {shell_settings("terminal_shell", "  CMD "), kAll, {kCmd, ShellKind::CommandPrompt}},
      {shell_settings("terminal_shell", "bash"), kAll, {kGitBash, ShellKind::GitBash}},
      {shell_settings("terminal_shell", "bash"), kWinPsOnly, {kWinPs, ShellKind::WindowsPowerShell}},
      {shell_settings("terminal_shell", "fish"), kAll, {kPwsh, ShellKind::PowerShell7}},
      {shell_settings("terminal_shell", 3), kNoPowershell, {kCmd, ShellKind::CommandPrompt}},
      {Json::object(), kNothing, {"cmd.exe", ShellKind::CommandPrompt}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminal_shell_from(platform::settings_from(c.settings), c.found, PathStyle::Windows),
              c.expected)
        << c.settings.dump();
}

// Scripts prefer Git Bash when nothing is set, even where PowerShell 7 is found. The same order
// serves a choice that isn't there: "cmd" without cmd.exe gives Git Bash, and without that too it
// gives PowerShell 7. When nothing at all was found, the bare name "cmd.exe" is returned, so the
// caller still gets a Shell.
TEST(ShellChoiceTest, WindowsScriptShellRules) {
  struct Case {
    Json settings;
    FoundShells found;
    Shell expected;
  };
  const Case cases[] = {
      {Json::object(), kAll, {kGitBash, ShellKind::GitBash}},
      {Json::object(), kWinPsOnly, {kWinPs, ShellKind::WindowsPowerShell}},
      {shell_settings("script_shell", "powershell"), kNoPowershell, {kGitBash, ShellKind::GitBash}},
      {shell_settings("script_shell", "cmd"),
       FoundShells{kPwsh, std::nullopt, kGitBash, std::nullopt},
       {kGitBash, ShellKind::GitBash}},
      {shell_settings("script_shell", "cmd"),
       FoundShells{kPwsh, std::nullopt, std::nullopt, std::nullopt},
       {kPwsh, ShellKind::PowerShell7}},
      {shell_settings("script_shell", "bash"), kNothing, {"cmd.exe", ShellKind::CommandPrompt}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(script_shell_from(platform::settings_from(c.settings), c.found, PathStyle::Windows), c.expected) << c.settings.dump();
}

TEST(ShellChoiceTest, PowershellForWindowsAndScripts) {
  const Shell cmd{kCmd, ShellKind::CommandPrompt};
  EXPECT_EQ(powershell_for(cmd, kAll), (Shell{kPwsh, ShellKind::PowerShell7}));
  EXPECT_EQ(powershell_for(cmd, kWinPsOnly), (Shell{kWinPs, ShellKind::WindowsPowerShell}));
  // Git Bash and Command Prompt are found here, but neither can stand in for a PowerShell, so the
  // result is empty.
  EXPECT_EQ(powershell_for(cmd, kNoPowershell), std::nullopt);
  const Shell winps{kWinPs, ShellKind::WindowsPowerShell};
  // A shell that already is a PowerShell is returned as it is, even when the newer PowerShell 7
  // was found as well.
  EXPECT_EQ(powershell_for(winps, kAll), winps);
}

TEST(ShellChoiceTest, ShellsReplyOnWindows) {
  // The reply is compared as text, so the order of its keys counts too. "choice" repeats the
  // setting while "now" names what would really start: bash is set but not found, which gives
  // "powershell" and "missing":true. No script shell is set, and without Git Bash its choice
  // becomes "powershell", which is there, so its "missing" is false.
  EXPECT_EQ(terminal_shells_reply(platform::settings_from(shell_settings("terminal_shell", "bash")), kWinPsOnly, PathStyle::Windows).dump(),
            R"({"choice":"bash","now":"powershell","nowLabel":"Windows PowerShell","missing":true,)"
            R"("default":"Windows PowerShell","pwsh":false,"bash":false,"cmd":true,)"
            R"("scripts":{"choice":"powershell","now":"powershell","nowLabel":"Windows PowerShell","missing":false}})");
  // With nothing found, "now" still names Command Prompt as the last resort, but "default" is null
  // because no shell was found to be one.
  EXPECT_EQ(
      terminal_shells_reply(platform::settings_from(Json::object()), kNothing, PathStyle::Windows).dump(),
      R"({"choice":"powershell","now":"cmd","nowLabel":"Command Prompt","missing":true,)"
      R"("default":null,"pwsh":false,"bash":false,"cmd":false,)"
      R"("scripts":{"choice":"powershell","now":"cmd","nowLabel":"Command Prompt","missing":true}})");
  // A Windows PowerShell that isn't there as a file doesn't count: Command Prompt is the default.
  EXPECT_EQ(terminal_shells_reply(platform::settings_from(Json::object()), FoundShells{std::nullopt, std::nullopt, std::nullopt, kCmd},
                                  PathStyle::Windows)
                .get()["default"],
            "Command Prompt");
}

// Here bash and sh fill the Git Bash and Command Prompt slots; bash comes first.
TEST(ShellChoiceTest, PosixShellsFoundOnTheSearchPath) {
  // The folder, clock and log come before the objects that take them by pointer or reference, so
  // they are destroyed after them.
  testing::TempDir dir;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  testing::make_executable(dir / "bin" / "bash");
  testing::make_executable(dir / "bin" / "sh");
  testing::make_executable(dir / "bin" / "pwsh");
  // The search path is the temporary bin folder alone and the environment is empty, so the shells
  // installed on the machine that runs the test don't change the result.
  platform::ProgramContext programs{platform::SearchRules::posix(),
                                    platform::EnvVars::of({}),
                                    (dir / "bin").string(),
                                    std::nullopt,
                                    platform::LoginEnvironment("/nonexistent/environment", {}, clock),
                                    nullptr,
                                    &clock,
                                    &log};
  const FoundShells found = find_shell_program(programs);
  // An executable named pwsh is in the folder, yet its slot stays empty under the POSIX rules.
  EXPECT_EQ(found.pwsh, std::nullopt);
  EXPECT_EQ(found.windows_powershell, std::nullopt);
  EXPECT_EQ(found.git_bash, (dir / "bin" / "bash").string());
  EXPECT_EQ(found.cmd, (dir / "bin" / "sh").string());

  platform::DataFolder data(dir / "home", clock, log);
  const ShellSources sources{data, programs};
  // No setting has been written so far, so this is the default.
  EXPECT_EQ(configured_terminal_shell(sources), (Shell{(dir / "bin" / "bash").string(), ShellKind::GitBash}));
  ASSERT_TRUE(data.write_config_value("terminal_shell", "cmd"));
  // The same sources give a new answer after the write: the setting is read again on each call and
  // not kept from the first one.
  EXPECT_EQ(configured_terminal_shell(sources), (Shell{(dir / "bin" / "sh").string(), ShellKind::CommandPrompt}));
  EXPECT_EQ(choose_terminal_shell(sources, found), std::nullopt);
  // The terminal's setting of "cmd" has no effect on the shell for scripts.
  EXPECT_EQ(script_shell_for(sources), (Shell{(dir / "bin" / "bash").string(), ShellKind::GitBash}));
  // The setting keeps the Windows slot name "cmd" on POSIX, and only the label shows the real
  // program, "sh".
  EXPECT_EQ(terminal_shells(sources).dump(),
            R"({"choice":"cmd","now":"cmd","nowLabel":"sh","missing":false,"default":"bash",)"
            R"("pwsh":false,"bash":true,"cmd":true,)"
            R"("scripts":{"choice":"bash","now":"bash","nowLabel":"bash","missing":false}})");

  // Without bash, sh is the default; with nothing at all, "sh" is left for the starter to find.
  EXPECT_EQ(default_shell(FoundShells{std::nullopt, std::nullopt, std::nullopt, "/bin/sh"}, PathStyle::Posix),
            (Shell{"/bin/sh", ShellKind::CommandPrompt}));
  EXPECT_EQ(terminal_shell_from(platform::settings_from(Json::object()), kNothing, PathStyle::Posix), (Shell{"sh", ShellKind::CommandPrompt}));
  // The default name follows the PathStyle argument and not the system the test runs on, so both
  // can be checked here.
  EXPECT_EQ(terminal_shell_setting(platform::settings_from(Json::object()), PathStyle::Posix), "bash");
  EXPECT_EQ(terminal_shell_setting(platform::settings_from(Json::object()), PathStyle::Windows), "powershell");
}

}  // namespace
}  // namespace lumo::terminal
