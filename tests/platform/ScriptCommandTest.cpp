/*
 * Pins down how script_command chooses between running a script file and running a command line.
 * Text that names an existing .sh file becomes bash with that file's path as its one argument,
 * while other text goes to bash behind -c. Windows script endings, and a .sh file when bash can't
 * be found, give an error whose whole text is checked. The last test feeds output lines to
 * explain_execution_policy_error and needs no files or programs.
 */
#include "platform/ScriptCommand.h"

#include "Matchers.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

ProgramContext native() {
  return ProgramContext::native(nullptr, base::Clock::system(), lumo::testing::context_log());
}

TEST(ScriptCommandTest, AScriptFileRunsWithBashAsOneArgument) {
  TempDir dir;
  // A quote, spaces and a command substitution in the folder name: pasted into a shell line, this
  // path would break or run touch, but as a separate argument it stays plain text.
  fs::path odd = dir / "it's $(touch x)";
  fs::create_directories(odd / ".lumo");
  write_text(odd / ".lumo" / "setup.sh", "echo hi\n");
  write_text(odd / "SETUP.SH", "echo hi\n");
  // An absolute path, a relative one with spaces around it, and an upper-case ending; the last two
  // must come back resolved against the folder.
  for (const std::string& script :
       {(odd / ".lumo" / "setup.sh").string(), std::string(" .lumo/setup.sh "), std::string("SETUP.SH")}) {
    SCOPED_TRACE(script);
    auto command = script_command(script, odd, ScriptOwner::Project, native());
    ASSERT_TRUE(command);
    EXPECT_EQ(fs::path(command->program()).filename(), "bash");
    ASSERT_EQ(command->arguments().size(), 1u);
    EXPECT_TRUE(command->arguments()[0].starts_with(odd.string()));
  }
}

TEST(ScriptCommandTest, CommandLinesRunInTheShell) {
  TempDir dir;
  for (ScriptOwner owner : {ScriptOwner::Project, ScriptOwner::Mine}) {
    // A text that ends like a script file but names none is a command line too.
    for (const char* script : {"npm ci && npm run seed", "./tools/missing.sh --fast", "echo a\necho b"}) {
      SCOPED_TRACE(script);
      auto command = script_command(script, dir.path(), owner, native());
      ASSERT_TRUE(command);
      EXPECT_EQ(fs::path(command->program()).filename(), "bash");
      // The text arrives unchanged as a single argument, line break included.
      EXPECT_THAT(command->arguments(), ElementsAre("-c", script));
    }
  }
}

TEST(ScriptCommandTest, WindowsScriptsHaveNoRunnerHere) {
  TempDir dir;
  for (const char* name : {"setup.ps1", "setup.cmd", "Setup.BAT"}) {
    SCOPED_TRACE(name);
    write_text(dir / name, "echo hi");
    // The message gives the ending in lower case, so Setup.BAT is reported as (.bat).
    std::string ending = fs::path(name).extension().string();
    std::transform(ending.begin(), ending.end(), ending.begin(), ::tolower);
    EXPECT_THAT(script_command(name, dir.path(), ScriptOwner::Mine, native()),
                FailsWith("this setup is a Windows script (" + ending +
                          "), which doesn't run on Linux: add a .lumo/setup.sh for Linux"));
  }
  // Without bash a shell script can't run.
  write_text(dir / "setup.sh", "echo hi");
  // The search path is a folder that is never created, so no bash is found even where one is
  // installed.
  ProgramContext no_bash = lumo::testing::test_context(SearchRules::posix(), (dir / "empty").string());
  EXPECT_THAT(script_command("setup.sh", dir.path(), ScriptOwner::Project, no_bash),
              FailsWith("this setup is a shell script (.sh), which needs bash: install bash"));
}

TEST(ScriptCommandTest, ExecutionPolicyHint) {
  // The first case has its marker on the second line, so checking just the first line would miss
  // it.
  struct Case {
    std::vector<std::string> lines;
    bool hint;
  } cases[] = {
      {{"x", "    + FullyQualifiedErrorId : UnauthorizedAccess"}, true},
      {{"File C:\\s.ps1 cannot be loaded because running scripts is disabled on this system."}, true},
      {{"The file C:\\s.ps1 is not digitally signed."}, true},
      {{"npm ERR! code E404"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    auto hint = explain_execution_policy_error(c.lines);
    EXPECT_EQ(hint.has_value(), c.hint);
    if (hint) {
      EXPECT_TRUE(hint->starts_with("PowerShell's execution policy blocked this script"));
    }
  }
}

}  // namespace
}  // namespace lumo::platform
