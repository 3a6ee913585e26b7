/*
 * Checks how a program name becomes a command: which file is picked, which interpreter and
 * arguments go before it, and what reason is given when nothing is run. The search rules are
 * passed in through the context, so Windows lookup is tested against plain files in a temporary
 * folder on any host. Most tests stop at the resolved result, while the last one starts real
 * programs through the same path.
 */
#include "platform/ProgramResolution.h"

#include "CaptureLogger.h"
#include "Matchers.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FailsWith;
using lumo::testing::make_executable;
using lumo::testing::TempDir;
using lumo::testing::test_context;
using lumo::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ProgramResolutionTest, WindowsReasonsForNamesThatAreNotRun) {
  CaptureLogger log;
  // No system folders and an empty search path leave a bare name such as "claude" nowhere to be
  // found.
  auto context = test_context(SearchRules::windows(std::nullopt, {}), "");
  // The context starts out with the logger shared by the whole test program. A logger of its own
  // keeps the line count below exact.
  context.log = &log;
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {R"(C:tools\x.exe)", R"(C:tools\x.exe: a path relative to a drive's current folder isn't run)"},
      {"C:", "C:: a path relative to a drive's current folder isn't run"},
      {R"(\tools\x.exe)", R"(\tools\x.exe is a macOS program: not run on Windows)"},
      {"/usr/local/bin/claude", "/usr/local/bin/claude is a macOS program: not run on Windows"},
      {R"(tools\x.exe)", R"(tools\x.exe: a path relative to the current folder isn't run)"},
      {R"(C:\missing\x.exe)", R"(C:\missing\x.exe wasn't found)"},
      {R"(\\server\share\x.exe)", R"(\\server\share\x.exe wasn't found)"},
      {"claude", "claude wasn't found (not in Windows' own folders or any folder on PATH)"},
      {"cmd", "cmd wasn't found (not in Windows' own folders or any folder on PATH)"},
  };
  for (const auto& c : cases) {
    CommandSpec spec = resolve_program(c.name, context);
    // A failed lookup still yields a spec: "cmd" becomes the program "<not found>cmd" without
    // arguments, and the reason travels in the last member.
    EXPECT_EQ(spec, (CommandSpec{std::string("<not found>") + c.name, {}, {}, c.reason})) << c.name;
  }
  // Only the refused rooted and drive-relative names are logged.
  EXPECT_EQ(log.lines().size(), 4u);
  // Lines follow the order of the cases, so the first belongs to the first case. Adding another
  // drive-relative or rooted name to the table changes the count above.
  EXPECT_EQ(log.lines()[0], R"([lumo] C:tools\x.exe: a path relative to a drive's current folder isn't run)");
}

TEST(ProgramResolutionTest, PosixReasonsAndBadNames) {
  TempDir dir;
  // The "empty" folder is never created, so bare names fail whatever is installed on the machine.
  auto context = test_context(SearchRules::posix(), (dir / "empty").string());
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"claude", "claude wasn't found (not in any folder on PATH)"},
      {"tools/x", "tools/x: a path relative to the current folder isn't run"},
      {"./x", "./x: a path relative to the current folder isn't run"},
      {"../bin/sh", "../bin/sh: a path relative to the current folder isn't run"},
      {"/no/such/program", "/no/such/program wasn't found"},
      {"name with space", "name with space wasn't found (not in any folder on PATH)"},
  };
  for (const auto& c : cases) {
    ProcCommand command = proc_command(c.name, context);
    EXPECT_EQ(command.program(), "<not found>" + c.name);
    // Resolving does not fail by itself; the command carries the reason, and it surfaces as the
    // error when the command is spawned.
    EXPECT_THAT(command_spawn(command), FailsWith(c.reason)) << c.name;
  }
}

TEST(ProgramResolutionTest, WindowsScriptKindsDecideHowAFileStarts) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "node");
  // Empty files are enough, because this test only resolves names and never starts the result.
  write_text(dir / "node" / "node.exe", "");
  write_text(dir / "bin" / "tool.ps1", "");
  write_text(dir / "bin" / "native.exe", "");
  write_text(dir / "bin" / "batch.cmd", "@echo off\r\necho hi\r\n");
  write_text(dir / "bin" / "cli", "#!/usr/bin/env -S node --no-warnings\n");
  write_text(dir / "bin" / "shell", "#!/bin/sh -e\n");
  write_text(dir / "bin" / "python", "#!/usr/bin/python3\n");
  // The Windows rules split the search path at semicolons, unlike the colon used on POSIX.
  std::string path = (dir / "bin").string() + ";" + (dir / "node").string();
  auto context = test_context(SearchRules::windows(std::nullopt, {dir / "System32"}), path,
                              {{"CLAUDE_CODE_GIT_BASH_PATH", (dir / "node" / "node.exe").string()}});

  CommandSpec ps = resolve_program("tool.ps1", context);
  EXPECT_EQ(ps.program, "powershell.exe");
  // PowerShell takes everything after -File as the script and its arguments, so the script path
  // has to come last.
  EXPECT_THAT(ps.args, ElementsAre("-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                   "-File", (dir / "bin" / "tool.ps1").string()));
  // Neither "native" nor "batch" exists under its bare name; the lookup adds the extension, and
  // both files start directly with no interpreter.
  EXPECT_EQ(resolve_program("native", context),
            (CommandSpec{(dir / "bin" / "native.exe").string(), {}, {}, {}}));
  EXPECT_EQ(resolve_program("batch", context),
            (CommandSpec{(dir / "bin" / "batch.cmd").string(), {}, {}, {}}));
  // The script's first line is "#!/usr/bin/env -S node --no-warnings". The env part falls away,
  // node is found as node.exe in the second folder, and the remaining option stays ahead of the
  // script path.
  EXPECT_EQ(
      resolve_program("cli", context),
      (CommandSpec{
          (dir / "node" / "node.exe").string(), {"--no-warnings", (dir / "bin" / "cli").string()}, {}, {}}));
  // sh, bash and dash go to Git Bash (here whatever CLAUDE_CODE_GIT_BASH_PATH names).
  EXPECT_EQ(
      resolve_program("shell", context),
      (CommandSpec{(dir / "node" / "node.exe").string(), {"-e", (dir / "bin" / "shell").string()}, {}, {}}));
  // Neither folder holds a python3, and the script comes back as its own program with no
  // arguments.
  EXPECT_EQ(resolve_program("python", context), (CommandSpec{(dir / "bin" / "python").string(), {}, {}, {}}));
}

TEST(ProgramResolutionTest, GitNamesAskForGitFirst) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  make_executable(dir / "bin" / "git", "#!/bin/sh\n");
  make_executable(dir / "bin" / "git.cmd", "#!/bin/sh\n");
  auto context = test_context(SearchRules::posix(), (dir / "bin").string());
  EXPECT_EQ(resolve_program("git", context).program, (dir / "bin" / "git").string());
  // Only the lower-case file exists, so on a case-sensitive file system the upper-case name
  // resolves only if git names are matched regardless of case.
  EXPECT_EQ(resolve_program("GIT", context).program, (dir / "bin" / "git").string());
  // A name that spells out its extension gets exactly that file, although plain git sits beside
  // it.
  EXPECT_EQ(resolve_program("git.cmd", context).program, (dir / "bin" / "git.cmd").string());
}

TEST(ProgramResolutionTest, RealProgramsOfThisMachineRun) {
  // No pinned git: the user's is not this test's business.
  auto context = ProgramContext::native(nullptr, base::Clock::system(), lumo::testing::context_log());
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* output_part;
  };
  // These cases need git, bash, node and npm installed. The node case shows that arguments arrive
  // whole: "a b" and "ü" are joined to "a b|ü", so neither the space splits an argument nor the
  // non-ASCII letter gets mangled.
  const Case cases[] = {
      {"git", {"--version"}, "git version"},
      {"bash", {"-c", "echo \"$0 $BASH_VERSION\""}, "bash"},
      {"node", {"-e", "console.log(process.argv.slice(1).join('|'))", "a b", "ü"}, "a b|ü"},
      {"npm", {"--version"}, "."},
  };
  for (const auto& c : cases) {
    ProcCommand command = proc_command(c.program, context);
    // Checked before spawning, so a program that can't be resolved shows its own reason.
    ASSERT_FALSE(command.setup_error()) << *command.setup_error();
    command.args(std::span<const std::string>(c.args));
    ASSIGN_OR_FAIL(CommandOutput output, command_output(command));
    EXPECT_TRUE(output.status.success()) << c.program << ": " << output.err;
    EXPECT_THAT(output.out, HasSubstr(c.output_part)) << c.program;
  }
}

}  // namespace
}  // namespace lumo::platform
