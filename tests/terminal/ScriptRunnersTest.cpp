/*
 * Checks how a script's text or file becomes a command for each kind of shell, without starting
 * any of them. Most shells take the text as an argument; the Windows command prompt needs a runner
 * file, which ScriptFiles creates, lists while in use and deletes. The tests follow such a file
 * from its text and access rights to forgetting and sweeping. The list of live files, the pid in
 * the file name and the paths passed to the sweep together decide what may be deleted.
 */
#include "terminal/ScriptRunners.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/ProcessHandle.h"
#include "platform/ProgramContext.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace lumo::terminal {
namespace {

namespace fs = std::filesystem;
using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ScriptRunnersTest : public ::testing::Test {
 protected:
  fs::path runner_folder() const { return home.path() / ".lumo" / "run" / "scripts"; }
  // Changes the search rules of a copy and nothing else, which is enough to take the Windows path
  // on a POSIX machine.
  platform::ProgramContext windows_programs() {
    platform::ProgramContext windows = programs;
    windows.rules = platform::SearchRules::windows(std::nullopt, {});
    return windows;
  }

  // data is built from home, clock and log, and files from data, so this order must stay.
  TempDir home;
  TempDir project;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  platform::ProgramContext programs = platform::ProgramContext::native(nullptr, clock, log);
  ScriptFiles files{data};
};

TEST_F(ScriptRunnersTest, CmdFileText) {
  // The head calls the script as a subroutine, so an "exit /b" in it returns to the head. That
  // keeps the exit code, deletes the file and ends with the same code.
  const std::string head =
      "@echo off\r\nchcp 65001>nul\r\ncall :__lumo_script\r\nset __lumo_code=%errorlevel%\r\n"
      "(goto) 2>nul & del \"%~f0\" & exit /b %__lumo_code%\r\n:__lumo_script\r\n";
  // Line ends become CRLF without doubling those that are CRLF already. A last line without an end
  // gets one, and a blank line at the end stays: "echo one\n\n" gives two line ends.
  struct Case {
    const char* text;
    const char* body;
  } cases[] = {
      {"npm install\nnpm run dev", "npm install\r\nnpm run dev\r\n"},
      {"npm install\r\nnpm run dev\r\n", "npm install\r\nnpm run dev\r\n"},
      {"echo one\n", "echo one\r\n"},
      {"echo one\n\n", "echo one\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cmd_script_text(c.text), head + c.body);
  }
}

TEST_F(ScriptRunnersTest, PowerShellTextWrapsTheScript) {
  // The script stands on lines of its own, so a comment at its end can't swallow the exit code
  // part. That gives 0 after success, the program's code if it isn't zero, and 1 for a failure
  // without a code.
  const std::string text = powershell_command_text("npm run dev");
  EXPECT_TRUE(text.starts_with("$__u = [System.Text.UTF8Encoding]::new($false); try { [Console]::InputEncoding"));
  EXPECT_THAT(text, HasSubstr("-Scope Global }\nnpm run dev\nif ($?) { exit 0 } elseif ($LASTEXITCODE) "
                              "{ exit $LASTEXITCODE } else { exit 1 }"));
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST_F(ScriptRunnersTest, ScriptKindNamesOnlyExistingFiles) {
  write_text(project / "setup.ps1", "Write-Host hi\n");
  fs::create_directories(project / "scripts");
  write_text(project / "scripts" / "dev.sh", "echo dev\n");
  write_text(project / "RUN.CMD", "echo run\r\n");
  // A folder with a script's extension, to show that the name alone isn't enough.
  fs::create_directories(project / "folder.sh");
  // Outer blanks and one pair of quotes are taken off, and the extension's case doesn't matter. A
  // second line makes the text a command even if the first names a file, and "''" has nothing left
  // to name.
  struct Case {
    std::string text;
    std::optional<ScriptFile> expected;
  } cases[] = {
      {"setup.ps1", ScriptFile{ScriptKind::PowerShell, project / "setup.ps1"}},
      {"  'scripts/dev.sh'  ", ScriptFile{ScriptKind::Shell, project / "scripts/dev.sh"}},
      {"\"RUN.CMD\"", ScriptFile{ScriptKind::Batch, project / "RUN.CMD"}},
      {(project / "setup.ps1").string(), ScriptFile{ScriptKind::PowerShell, project / "setup.ps1"}},
      {"missing.ps1", std::nullopt},
      {"setup.ps1\necho more", std::nullopt},
      {"folder.sh", std::nullopt},
      {"npm run dev", std::nullopt},
      {"''", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(script_kind(c.text, project.path()), c.expected);
  }
}

TEST_F(ScriptRunnersTest, CommandsByShell) {
  auto bash = script_text_command(files, programs, Shell{"/bin/bash", ShellKind::GitBash}, "echo hi");
  EXPECT_THAT(bash.command.arguments(), ElementsAre("-c", "echo hi"));
  EXPECT_EQ(bash.script_file, std::nullopt);
  // The shell is called a command prompt, but the search rules are POSIX ones, so the text still
  // goes through "-c" and no file is written.
  auto posix = script_text_command(files, programs, Shell{"/bin/sh", ShellKind::CommandPrompt}, "echo hi");
  EXPECT_THAT(posix.command.arguments(), ElementsAre("-c", "echo hi"));
  EXPECT_EQ(posix.script_file, std::nullopt);
  auto pwsh = script_text_command(files, programs, Shell{"pwsh", ShellKind::PowerShell7}, "npm test");
  EXPECT_THAT(pwsh.command.arguments(),
              ElementsAre("-NoLogo", "-NonInteractive", "-Command", powershell_command_text("npm test")));
  EXPECT_THAT(files.live_script_files(), IsEmpty());
  // Not even the folder is made as long as no shell needs a file.
  EXPECT_FALSE(fs::exists(runner_folder()));
}

TEST_F(ScriptRunnersTest, CommandPromptRunsAPrivateRunnerFile) {
  auto run = script_text_command(files, windows_programs(), Shell{"cmd.exe", ShellKind::CommandPrompt},
                                 "npm install\nnpm start");
  ASSERT_TRUE(run.script_file);
  const fs::path file = *run.script_file;
  EXPECT_EQ(file.parent_path(), runner_folder());
  EXPECT_TRUE(file.filename().string().starts_with(fmt::format("lumo-script-{}-", ::getpid())));
  // The fixed part has 17 characters and the part after the pid 36, so a pid of 4242 gives a name
  // of 57.
  EXPECT_EQ(file.filename().string().size(), std::string("lumo-script--.cmd").size() +
                                                 std::to_string(::getpid()).size() + 36);
  EXPECT_EQ(read_text(file), cmd_script_text("npm install\nnpm start"));
  struct stat st {};
  // The script may hold private text, so the file and its folder are open to their owner alone.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(runner_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The path travels in LUMO_CMD_FILE and not in the arguments, which therefore stay the same for
  // every file.
  EXPECT_THAT(run.command.arguments(), ElementsAre(std::string(kCmdFileArguments)));
  EXPECT_THAT(run.command.env_changes(), ElementsAre(std::pair<std::string, std::string>("LUMO_CMD_FILE", file.string())));
  EXPECT_THAT(files.live_script_files(), ElementsAre(file.string()));

  // Forgetting unlists it and deletes what is left; a path of another name is only unlisted.
  files.forget_script_file(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_THAT(files.live_script_files(), IsEmpty());
  const fs::path other = runner_folder() / "notes.cmd";
  write_text(other, "keep");
  files.forget_script_file(other);
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(ScriptRunnersTest, SweepDeletesOnlyStaleRunnerFiles) {
  ASSERT_TRUE(files.runner_folder());
  const fs::path folder = runner_folder();
  // The owner is a number in most names and a word in one, hence the auto parameter.
  const auto name = [](auto owner, std::string_view rest) { return fmt::format("lumo-script-{}{}", owner, rest); };
  const fs::path dead = folder / name(0, "-a.cmd");                // no owner
  const fs::path unreadable = folder / name("abc", ".cmd");        // no owner in the name
  const fs::path live_owner = folder / name(1, "-b.cmd");          // pid 1 always runs
  const fs::path kept = folder / name(0, "-kept.cmd");             // named by a record
  const fs::path other = folder / "lumo-script-.cmd";              // nothing between
  for (const fs::path& path : {dead, unreadable, live_owner, kept, other})
    write_text(path, "x");
  // This file has a running owner, the test itself, and is on the live list, so the sweep must
  // leave it.
  auto listed = script_text_command(files, windows_programs(), Shell{"cmd.exe", ShellKind::CommandPrompt}, "x");
  ASSERT_TRUE(listed.script_file);

  auto deleted = files.sweep_stale_script_files({kept.string()});
  // A folder's entries come in no fixed order, so both lists are sorted before they are compared.
  std::sort(deleted.begin(), deleted.end());
  std::vector<fs::path> expected{dead, unreadable};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deleted, expected);
  for (const fs::path& path : {live_owner, kept, other, *listed.script_file})
    EXPECT_TRUE(fs::exists(path)) << path;

  // Files of this process that the list no longer names are stale too.
  const fs::path mine_unlisted = folder / name(::getpid(), "-old.cmd");
  write_text(mine_unlisted, "x");
  // For the process's own files the live list decides, since its pid always runs. The kept path is
  // passed again because its owner is 0 and nothing else protects it.
  EXPECT_THAT(files.sweep_stale_script_files({kept.string()}), ElementsAre(mine_unlisted));
}

TEST_F(ScriptRunnersTest, ARunnerFolderThatIsALinkIsNeverUsed) {
  TempDir elsewhere;
  fs::create_directories(home.path() / ".lumo" / "run");
  fs::create_directory_symlink(elsewhere.path(), runner_folder());
  // Carries a name the sweep would delete in a real runner folder, so its survival shows that the
  // link wasn't followed.
  const fs::path planted = elsewhere / "lumo-script-0-x.cmd";
  write_text(planted, "x");
  EXPECT_EQ(files.runner_folder(), std::nullopt);
  EXPECT_THAT(files.sweep_stale_script_files({}), IsEmpty());
  EXPECT_TRUE(fs::exists(planted));
  // A command still comes back, but without a script file, and the check below shows that nothing
  // was written through the link.
  auto run = script_text_command(files, windows_programs(), Shell{"cmd.exe", ShellKind::CommandPrompt}, "x");
  EXPECT_EQ(run.script_file, std::nullopt);
  EXPECT_THAT(list_names(elsewhere.path()), ElementsAre("lumo-script-0-x.cmd"));
}

TEST_F(ScriptRunnersTest, RunScriptCommands) {
  ShellSources shells{data, programs};
  // The user's own text runs in the script shell; the team's through the plain command runner.
  for (auto owner : {platform::ScriptOwner::Mine, platform::ScriptOwner::Project}) {
    auto run = run_script_file_command(files, shells, "echo hi", project.path(), owner);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_THAT(run->command.arguments(), ElementsAre("-c", "echo hi"));
  }
  write_text(project / "dev.sh", "echo dev\n");
  // The quoted name is resolved against the project folder, and the command gets the file's full
  // path instead of its contents.
  auto file = run_script_file_command(files, shells, "'dev.sh'", project.path(), platform::ScriptOwner::Mine);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_THAT(file->command.arguments(), ElementsAre((project / "dev.sh").string()));
  write_text(project / "setup.ps1", "Write-Host hi\n");
  // Under POSIX rules a PowerShell file is refused with an error; it isn't handed to the shell as
  // if it were command text.
  auto windows = run_script_file_command(files, shells, "setup.ps1", project.path(), platform::ScriptOwner::Mine);
  ASSERT_FALSE(windows);
  EXPECT_THAT(windows.error().message(), HasSubstr("Windows script (.ps1)"));
}

}  // namespace
}  // namespace lumo::terminal
