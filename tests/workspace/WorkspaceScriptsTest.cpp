/*
 * Builds the environment and command lines for workspace scripts and runs a few of them in real
 * worktrees. A ScriptTarget carries the paths and names that become LUMO_ variables, while the
 * port is looked up separately, from the saved record of a project on the recent list. Script
 * failures show up in the fixture's `log`, which keeps its lines for the whole test.
 */
#include "workspace/WorkspaceScripts.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "store/WorkspaceStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using lumo::testing::IsOk;
using lumo::testing::make_executable;
using lumo::testing::read_text;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

class WorkspaceScriptsTest : public lumo::testing::WorkspaceTest {
 protected:
  // Hands over the fixture's log, so what a script run reports can be read back from log.lines().
  platform::ProgramContext programs() { return platform::ProgramContext::native(nullptr, clock, log); }
  // The fields follow the order spelled out in TheVariables: workspace folder, project folder,
  // name, default branch, session id. Without a session the last one stays empty.
  ScriptTarget target_of(const records::Workspace& workspace, std::string sid = "") {
    return {workspace.directory, folder, workspace.name, workspace.base_branch, std::move(sid)};
  }
};

TEST_F(WorkspaceScriptsTest, TheVariables) {
  ScriptTarget target{"/w/one", "/p", "one", "main", "c1"};
  platform::EnvPairs expected{{"LUMO_WORKSPACE_PATH", "/w/one"},
                              {"LUMO_ROOT_PATH", "/p"},
                              {"LUMO_WORKSPACE_NAME", "one"},
                              {"LUMO_DEFAULT_BRANCH", "main"},
                              {"LUMO_SESSION_ID", "c1"}};
  // Without a port the variable is left out, not set to an empty value. With one, LUMO_PORT comes
  // after the other five.
  EXPECT_EQ(workspace_script_env(target, std::nullopt), expected);
  expected.emplace_back("LUMO_PORT", "41000");
  EXPECT_EQ(workspace_script_env(target, 41000), expected);
}

TEST_F(WorkspaceScriptsTest, ThePortComesFromTheRecordOfARecentProject) {
  records::Workspace with_block = add_worktree("one");
  with_block.port_base = 41000;
  records::Workspace without = add_worktree("two");
  store::save_workspace(data, with_block);

  // Not among the recent projects: no port.
  EXPECT_EQ(workspace_port(data, with_block.directory), std::nullopt);
  // The folder is listed twice on purpose: a duplicate entry must not disturb the lookup.
  ASSERT_THAT(data.write_config_value("recent_projects",
                                      ordered_json::array({{{"folder", folder}}, {{"folder", folder}}})),
              IsOk());
  EXPECT_EQ(workspace_port(data, with_block.directory), 41000);
  // No port comes back either for a workspace whose record has no port_base or for a folder that
  // belongs to no workspace.
  EXPECT_EQ(workspace_port(data, without.directory), std::nullopt);
  EXPECT_EQ(workspace_port(data, (dir / "elsewhere").string()), std::nullopt);

  // The target holds no port, so the command has to find 41000 itself through the workspace's
  // folder. It is the last pair, which is why back() is enough below.
  auto command = build_workspace_script_command(context, "env", target_of(with_block),
                                                platform::ScriptOwner::Project, programs());
  ASSERT_TRUE(command);
  EXPECT_EQ(command->cwd(), fs::path(with_block.directory));
  ASSERT_FALSE(command->env_changes().empty());
  EXPECT_EQ(command->env_changes().back(), (std::pair<std::string, std::string>("LUMO_PORT", "41000")));
}

TEST_F(WorkspaceScriptsTest, ARunScriptsFailureIsLoggedAndNothingElse) {
  records::Workspace workspace = add_worktree("one");
  auto limits = platform::StreamedRunOptions{};

  // The relative done.txt lands in the worktree because the script runs there. The missing session
  // shows as "[]", and a successful run logs nothing.
  run_workspace_script(context, "echo \"archiving $LUMO_WORKSPACE_NAME [$LUMO_SESSION_ID]\" > done.txt",
                       target_of(workspace), programs(), limits);
  EXPECT_EQ(read_text(fs::path(workspace.directory) / "done.txt"), "archiving one []\n");
  EXPECT_THAT(log.lines(), IsEmpty());

  // Only the error output reaches the log, trimmed of its blanks; "out" from standard output
  // doesn't appear.
  run_workspace_script(context, "echo out; echo '  it broke  ' >&2; exit 2", target_of(workspace), programs(),
                       limits);
  EXPECT_THAT(log.lines(), ElementsAre("[lumo] workspace script failed (exit code: 2): it broke"));

  // The file is executable and would run here, but its .cmd ending is enough to refuse it. The log
  // still holds the line from the failure above, hence back().
  make_executable(fs::path(workspace.directory) / "archive.cmd", "echo hi");
  run_workspace_script(context, "archive.cmd", target_of(workspace), programs(), limits);
  EXPECT_EQ(
      log.lines().back(),
      "[lumo] workspace script: this setup is a Windows script (.cmd), which doesn't run on Linux: add a "
      ".lumo/setup.sh for Linux");
}

TEST_F(WorkspaceScriptsTest, ClaudeCodeKeepsItsOwnEnvironmentHere) {
  platform::ProcCommand command = claude_code_command("claude", programs());
  // Other changes to the environment are fine; just this name must not be among them.
  for (const auto& [name, value] : command.env_changes())
    EXPECT_NE(name, "CLAUDE_CODE_GIT_BASH_PATH");
}

}  // namespace
}  // namespace lumo::workspace
