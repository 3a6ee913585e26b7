/*
 * Checks the exact command texts for Windows consoles and PowerShell, then runs real shells and a
 * fake terminal to see that commands arrive intact. The Windows cases only build command lines and
 * compare them, so they need neither Windows nor a working bash.exe. The cases that open windows
 * learn the outcome from files the started script writes, because the window runs apart from the
 * test. The Git Bash notice depends on state that lasts for the whole process, so its test can't
 * be repeated within one run.
 */
#include "platform/ConsoleWindow.h"

#include "Matchers.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "platform/CommandLineText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lumo::platform {
namespace {

using lumo::testing::eventually;
using lumo::testing::FailsWith;
using lumo::testing::fake;
using lumo::testing::TempDir;
using lumo::testing::test_context;
using ::testing::ElementsAre;

TEST(ConsoleWindowTest, WindowsCommandTexts) {
  std::string ps = R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)";
  EXPECT_EQ(
      console_window_arguments(ps, "ZQBjAGgAbwA="),
      R"(/d /c start "Lumo" "C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe" -NoLogo -NoExit )"
      R"(-ExecutionPolicy Bypass -EncodedCommand ZQBjAGgAbwA=)");
  std::string inner = ps_run_script_from_env(std::nullopt);
  // Without a path, the script file is looked up through an environment variable when PowerShell
  // runs, so no file name has to be quoted into the command.
  EXPECT_EQ(inner,
            "& ([scriptblock]::Create([IO.File]::ReadAllText($env:LUMO_TERM_FILE, [Text.Encoding]::UTF8)))");
  // A path is a single-quoted literal, the typographic quotes doubled too.
  EXPECT_EQ(ps_run_script_from_env(R"(C:\Temp\it's ‘x’\frame.ps1)"),
            R"(& ([scriptblock]::Create([IO.File]::ReadAllText('C:\Temp\it''s ‘‘x’’\frame.ps1', [Text.Encoding]::UTF8))))");
  // The last argument decides whether the window stays: false starts it minimized and lets it
  // close, true drops /MIN and adds -NoExit.
  EXPECT_EQ(powershell_window_arguments("ps.exe", "X", false),
            R"(/d /c start "Lumo" /MIN "ps.exe" -NoLogo -ExecutionPolicy Bypass -Command "X")");
  EXPECT_EQ(powershell_window_arguments("ps.exe", "X", true),
            R"(/d /c start "Lumo" "ps.exe" -NoLogo -NoExit -ExecutionPolicy Bypass -Command "X")");
  // The encoded command carries quotes, dollars and letters beyond ASCII unchanged.
  EXPECT_EQ(powershell_encoded_command("echo"), "ZQBjAGgAbwA=");
  // The text is encoded as UTF-16 little-endian and then Base64. The emoji needs two units, so the
  // 8 characters become 9 units, or 18 bytes, which give 24 Base64 characters without padding.
  EXPECT_EQ(powershell_encoded_command("\"$x\" é 😀"), "IgAkAHgAIgAgAOkAIAA92ADe");
}

// The shell that keeps a window open is $SHELL when that runs, else sh: a window whose $SHELL is
// missing or refuses logins stays open instead of closing at once.
TEST(ConsoleWindowTest, TheShellKeepingAWindowOpenFallsBackToShWhenShellDoesNotRun) {
  TempDir dir;
  std::filesystem::path plain = dir / "plain-file";  // not executable
  lumo::testing::write_text(plain, "#!/bin/sh\n");
  struct Case {
    std::optional<std::string> shell;
    std::string shown;  // what the shell that ran prints
  };
  // The "bash-" prefix appears only when the shell that evaluates the line sets BASH_VERSION. The
  // rows expecting a plain 42 therefore need an sh that isn't bash, since bash sets that variable
  // under the name sh too. An unset and an empty SHELL are separate rows.
  const std::vector<Case> cases = {
      {"/bin/bash", "bash-42"},    {"bash", "bash-42"},  {std::nullopt, "42"},       {"", "42"},
      {"/usr/sbin/nologin", "42"}, {"/bin/false", "42"}, {"/nonexistent/zsh", "42"}, {"no-such-shell", "42"},
      {plain.string(), "42"},
  };
  for (bool interactive : {true, false}) {
    for (const Case& c : cases) {
      // The single quotes keep the outer sh from expanding the line, so the shell being kept open
      // reads it from standard input and evaluates it itself. The end of that input also ends the
      // shell, which would otherwise wait for more.
      std::string script = "printf '%s\\n' 'echo \"${BASH_VERSION:+bash-}$((6*7))\"' | { " +
                           keep_window_shell_sh(interactive) + "; }";
      std::vector<std::string> argv = {"env"};
      // The unset case has to remove SHELL explicitly with -u, or the value of whoever runs the
      // tests would be inherited.
      if (c.shell)
        argv.push_back("SHELL=" + *c.shell);
      else
        argv.insert(argv.end(), {"-u", "SHELL"});
      argv.insert(argv.end(), {"sh", "-c", script});
      lumo::testing::ToolOutput ran = lumo::testing::run_tool(argv, {}, std::chrono::seconds(20));
      SCOPED_TRACE(c.shell.value_or("(unset)") + (interactive ? " -i" : ""));
      EXPECT_EQ(ran.status, 0) << ran.err;
      // Standard output can be compared exactly even with -i, because an interactive shell writes
      // its prompt to standard error.
      EXPECT_EQ(ran.out, c.shown + "\n");
    }
  }
}

TEST(ConsoleWindowTest, WindowsShellCommandsGoThroughGitBashWithMsysQuoting) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Git" / "bin");
  std::filesystem::create_directories(dir / "Git" / "usr" / "bin");
  // Both files are empty because nothing here runs them: the test only looks at the command that
  // was built.
  lumo::testing::write_text(dir / "Git" / "bin" / "bash.exe", "");
  lumo::testing::write_text(dir / "Git" / "usr" / "bin" / "msys-2.0.dll", "");
  auto context = test_context(SearchRules::windows(std::nullopt, {}), "",
                              {{"CLAUDE_CODE_GIT_BASH_PATH", (dir / "Git" / "bin" / "bash.exe").string()}});
  ProcCommand command = shell_command(R"(echo "a b" C:\dir\)", context);
  EXPECT_EQ(command.program(), (dir / "Git" / "bin" / "bash.exe").string());
  EXPECT_TRUE(command.msys_quoting());
  // Inner quotes become \" and the backslash at the end is doubled, as it would otherwise escape
  // the closing quote. The backslashes within C:\dir stay single because no quote follows them.
  EXPECT_EQ(command.windows_command_line(),
            quote_windows_arg(command.program()) + R"( "-c" "echo \"a b\" C:\dir\\")");
}

TEST(ConsoleWindowTest, ShellCommandsRunThroughBash) {
  // This machine's programs, run for real on real time.
  auto context = ProgramContext::native(nullptr, base::Clock::system(), lumo::testing::context_log());
  // The test on BASH_VERSION makes any other shell print nothing and fail, so matching output
  // proves that bash ran it.
  ProcCommand command = shell_command("[ -n \"$BASH_VERSION\" ] && echo bash $((6 * 7))", context);
  ASSIGN_OR_FAIL(CommandOutput output, command_output(command));
  EXPECT_EQ(output.out, "bash 42\n");
}

TEST(ConsoleWindowTest, WindowsOpenInTheTerminalEmulator) {
  TempDir dir;
  // This machine's programs, run for real on real time.
  auto context = ProgramContext::native(nullptr, base::Clock::system(), lumo::testing::context_log());
  context.env = EnvVars::of({{"TERMINAL", fake("fake-terminal.sh").string()}});
  EXPECT_THAT(open_console_window(" \n\t ", context, *context.clock),
              FailsWith("nothing to run: no window opened"));

  std::string marker = (dir / "marker").string();
  // The sum shows that a shell evaluated the command, and the check mark that text beyond ASCII
  // survives the trip: the marker must read "2 ✓".
  ASSERT_THAT(open_console_window("printf '%s' \"$((1 + 1)) ✓\" > '" + marker + "'", context, *context.clock),
              lumo::testing::IsOk());
  // The redirection creates the marker empty before printf fills it, so waiting for the file alone
  // could read it too early. The content is part of the condition.
  EXPECT_TRUE(eventually(
      [&] { return std::filesystem::exists(marker) && lumo::testing::read_text(marker) == "2 ✓"; }));

  // The script writes "second" beside the file named by LUMO_TERM_FILE, so its appearance in the
  // test folder shows that the variable held the script's path.
  lumo::testing::write_text(dir / "script.sh",
                            "echo from-file > \"$(dirname \"$LUMO_TERM_FILE\")/second\"\n");
  ASSERT_THAT(open_powershell_window(dir / "script.sh", false, context, *context.clock),
              lumo::testing::IsOk());
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "second"); }));
  EXPECT_THAT(open_powershell_window(dir / "missing.sh", true, context, *context.clock),
              FailsWith((dir / "missing.sh").string() + " isn't there: no window opened"));

  // A terminal that fails at once is reported.
  context.env = EnvVars::of({{"TERMINAL", "/bin/false"}});
  auto failed = open_console_window("echo", context, *context.clock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "/bin/false ended with exit code: 1");
}

// $TERMINAL naming a terminal Lumo knows gets that terminal's flag for what it runs: "-e" takes a
// single word in gnome-terminal and xfce4-terminal, where "-e sh -c ..." fails on "-c".
TEST(ConsoleWindowTest, TerminalNamedByTheUserGetsItsOwnRunFlag) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"gnome-terminal", "--"}, {"xfce4-terminal", "-x"}, {"konsole", "-e"}, {"my-terminal", "-e"}};
  for (const auto& [name, flag] : cases) {
    const std::filesystem::path program = dir / name;
    lumo::testing::write_text(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    auto context = test_context(SearchRules::posix(), "", {{"TERMINAL", program.string()}});
    ASSIGN_OR_FAIL(ProcCommand command, terminal_command({"sh", "-c", "echo hi"}, context));
    EXPECT_EQ(command.program(), program.string());
    // The command stays split into words, so "echo hi" reaches sh as the single argument after -c.
    EXPECT_THAT(command.arguments(), ElementsAre(flag, "sh", "-c", "echo hi")) << name;
  }
}

// The notice is once per process, so this is the only test that may call it.
TEST(ConsoleWindowTest, GitBashNoticeOncePerProcess) {
  lumo::testing::CaptureLogger logger;
  std::vector<std::thread> threads;
  // Eight threads race for the first notice and a ninth call follows after the joins, so one
  // logged line covers both simultaneous and later calls.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { git_bash_missing_notice(logger); });
  for (auto& t : threads)
    t.join();
  git_bash_missing_notice(logger);
  EXPECT_THAT(logger.lines(),
              ElementsAre("[lumo] Git Bash isn't installed (Git for Windows): shell scripts run in "
                          "cmd.exe, which may not understand them"));
}

}  // namespace
}  // namespace lumo::platform
