/*
 * Runs the workspace file commands on a project folder's own workspace and checks the replies, the
 * files on disk and the table of the user's edits. SetUp commits one file and saves the root's
 * record by hand, because the commands find a workspace by its folder and id; args puts both into
 * a call. Changes that succeed are noted in the edits table, which later yields one text about
 * them, while refused ones must leave the files and the table as they were.
 */
#include "commands/WorkspaceFileCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "CommandFixture.h"
#include "TempDir.h"
#include "store/WorkspaceStore.h"
#include "workspace/FileText.h"
#include "workspace/UserEdits.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

class WorkspaceFileCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    stand_ins.user_edits = &edits;
    add_workspace_file_commands(*registry);
    testing::init_repo(project);
    // The Windows line ends matter: the save test sends text with plain "\n" and expects "\r\n" on
    // disk.
    testing::write_text(project / "notes.txt", "one\r\ntwo\r\n");
    testing::commit_all(project, "first");
    // The root workspace's directory is the project folder itself, and implicit marks it as the
    // one that comes with the project.
    records::Workspace root;
    root.id = "main";
    root.folder = project.string();
    root.directory = project.string();
    root.branch = "main";
    root.base_branch = "main";
    root.state = "active";
    root.implicit = true;
    store::save_workspace(data, root);
  }

  // The call's arguments with the project folder and the root workspace's id.
  std::string args(ordered_json more) {
    // Works on its own copy and replaces a "folder" or "id" already given, so a test for another
    // workspace has to write its arguments out itself.
    more["folder"] = project.string();
    more["id"] = "main";
    return more.dump();
  }

  // One level above the project, so that files such as "marks" and "escape.txt" stay out of the
  // repository's status but are still removed with the temporary folder.
  testing::TempDir work;
  fs::path project = work / "project";
  workspace::UserEditTable edits;
};

TEST_F(WorkspaceFileCommandsTest, EditSaveAndSeeTheChange) {
  auto file = call("workspace_file", args({{"path", "notes.txt"}}));
  ASSERT_TRUE(file.ok) << file.body;
  auto change = ordered_json::parse(file.body);
  EXPECT_EQ(change["current"], "one\r\ntwo\r\n");
  const std::string hash = change["hash"];

  // The file had "\r\n", so the three lines are written with it, and the reply is the hash of
  // those bytes as a JSON string, hence the quotes. The page can use it as the next expectHash.
  auto saved = call("workspace_file_save",
                    args({{"path", "notes.txt"}, {"text", "one\ntwo\nthree\n"}, {"expectHash", hash}}));
  ASSERT_TRUE(saved.ok) << saved.body;
  EXPECT_EQ(saved.body, "\"" + workspace::content_hash("one\r\ntwo\r\nthree\r\n") + "\"");
  // The first save changed the file, so the old hash no longer matches and nothing may be written.
  auto stale =
      call("workspace_file_save", args({{"path", "notes.txt"}, {"text", "x\n"}, {"expectHash", hash}}));
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.body, "changed-on-disk");

  auto changes = call("workspace_changes", args({}));
  ASSERT_TRUE(changes.ok) << changes.body;
  // One line added and none removed shows that the line ends were kept; with plain "\n" all lines
  // would differ, 3 added and 2 removed. It also shows that the stale save left the file alone.
  EXPECT_EQ(changes.body, R"([{"path":"notes.txt","status":"M","added":1,"removed":0,"committed":false}])");

  // There is no "docs" folder yet, so making the file has to make its parent as well.
  ASSERT_TRUE(call("workspace_file_new", args({{"path", "docs/a.md"}, {"dir", false}})).ok);
  ASSERT_TRUE(call("workspace_file_rename", args({{"from", "docs/a.md"}, {"to", "docs/b.md"}})).ok);
  auto tree = call("workspace_tree", args({{"dir", "docs"}}));
  ASSERT_TRUE(tree.ok) << tree.body;
  EXPECT_EQ(tree.body, R"([{"name":"b.md","path":"docs/b.md","dir":false,"ignored":false}])");
  ASSERT_TRUE(call("workspace_file_trash", args({{"path", "docs/b.md"}})).ok);
  EXPECT_FALSE(fs::exists(project / "docs/b.md"));

  // Changes are grouped by kind, not by time: the edit came first but stands third. "docs/a.md" is
  // still named as created although it was renamed and then deleted under its new name.
  EXPECT_EQ(
      edits.user_file_changes_note(project.string()),
      "[Lumo] Since your last turn the user changed files themselves in Lumo: created docs/a.md; deleted "
      "docs/b.md (moved to the Trash); edited notes.txt; renamed docs/a.md \u2192 docs/b.md. Keep their "
      "changes; read a file again before you change it.");
}

// Looking at a workspace's changes runs none of the programs the repository's own settings name
// (a file system monitor, hooks, a clean filter), which plain git in it runs.
TEST_F(WorkspaceFileCommandsTest, LookingAtTheChangesRunsNoProgramOfTheRepositorysSettings) {
  const fs::path marks = work / "marks";
  // From here on, programs named in the repository's settings leave their names in the marks file
  // when git runs them.
  testing::arm_repository_programs(project, marks);
  // The same size as before, so git must read the file to see the change.
  testing::write_text(project / "notes.txt", "ONE\r\ntwo\r\n");
  // Arming the repository may itself have run some of them, so the marks are cleared just before
  // the calls under test.
  fs::remove(marks);

  auto changes = call("workspace_changes", args({}));
  ASSERT_TRUE(changes.ok) << changes.body;
  EXPECT_EQ(changes.body, R"([{"path":"notes.txt","status":"M","added":1,"removed":1,"committed":false}])");
  auto file = call("workspace_file", args({{"path", "notes.txt"}}));
  ASSERT_TRUE(file.ok) << file.body;
  EXPECT_FALSE(fs::exists(marks)) << testing::read_text(marks);

  // The counter-check: plain git does leave marks, so their absence above means something. It must
  // come after that check, as it fills the file.
  testing::fixture_git(project, {"status", "--porcelain"});
  testing::fixture_git(project, {"diff", "--stat"});
  const std::string ran = testing::read_text(marks);
  EXPECT_THAT(ran, ::testing::HasSubstr("fsmonitor"));
  EXPECT_THAT(ran, ::testing::HasSubstr("clean"));
}

// A folder the tree can't list fails with the system's words and their kind, so the page can tell
// a folder that is gone from one it may not read.
TEST_F(WorkspaceFileCommandsTest, AFolderTheTreeCannotListFailsWithItsKind) {
  const struct {
    std::string dir;
    std::string error;
  } cases[] = {{"gone", "gone: No such file or directory"}, {"notes.txt", "notes.txt: Not a directory"}};
  for (const auto& c : cases) {
    auto tree = call("workspace_tree", args({{"dir", c.dir}}));
    EXPECT_FALSE(tree.ok);
    EXPECT_EQ(tree.body, c.error);
    // A path that is a file counts as "not_found" too; only the text tells the two cases apart.
    EXPECT_EQ(tree.kind, "not_found") << c.dir;
  }
}

TEST_F(WorkspaceFileCommandsTest, UnknownWorkspacesAndPathsOutside) {
  // Written out by hand, since args would put the real project folder in place of "/nowhere".
  auto missing = call("workspace_changes", R"({"folder":"/nowhere","id":"main"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "no such workspace");
  auto outside = call("workspace_file_save", args({{"path", "../escape.txt"}, {"text", "x"}}));
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.body, "paths may not leave the workspace");
  EXPECT_FALSE(fs::exists(work / "escape.txt"));
  // The file exists and lies inside the workspace, so it is refused for what it is, not for where
  // it is.
  auto preview = call("workspace_file_data", args({{"path", "notes.txt"}, {"side", "after"}}));
  EXPECT_EQ(preview.body, "not a file Lumo previews");
}

TEST_F(WorkspaceFileCommandsTest, NeverChangesGitsOwnFolder) {
  // Links inside the workspace that lead into ".git": to the folder and to a file in it.
  fs::create_directory_symlink(project / ".git", project / "gitlink");
  fs::create_symlink(project / ".git" / "config", project / "cfg");
  const std::string config_before = testing::read_text(project / ".git" / "config");
  struct Case {
    const char* command;
    ordered_json more;
    const char* named;  // the path the refusal names
  };
  // The paths reach ".git" by its name, in other letter case (the same folder on some file
  // systems), through a link to the folder or to a file in it, with a trailing slash, and as
  // either end of a rename. "sub/.git" is refused as well, although no such folder exists yet.
  const Case cases[] = {
      {"workspace_file_save", {{"path", ".git/config"}, {"text", "x"}}, ".git/config"},
      {"workspace_file_save", {{"path", ".GIT/config"}, {"text", "x"}}, ".GIT/config"},
      {"workspace_file_save", {{"path", "gitlink/config"}, {"text", "x"}}, "gitlink/config"},
      {"workspace_file_save", {{"path", "cfg"}, {"text", "x"}}, "cfg"},
      {"workspace_file_new",
       {{"path", ".git/hooks/post-checkout"}, {"dir", false}},
       ".git/hooks/post-checkout"},
      {"workspace_file_new",
       {{"path", "gitlink/hooks/pre-commit"}, {"dir", false}},
       "gitlink/hooks/pre-commit"},
      {"workspace_file_new", {{"path", "sub/.git"}, {"dir", true}}, "sub/.git"},
      {"workspace_file_rename", {{"from", "notes.txt"}, {"to", ".git/notes.txt"}}, ".git/notes.txt"},
      {"workspace_file_rename", {{"from", "notes.txt"}, {"to", "gitlink/notes.txt"}}, "gitlink/notes.txt"},
      {"workspace_file_rename", {{"from", ".git"}, {"to", "old-git"}}, ".git"},
      {"workspace_file_rename", {{"from", "notes.txt"}, {"to", ".git"}}, ".git"},
      {"workspace_file_trash", {{"path", ".git"}}, ".git"},
      {"workspace_file_trash", {{"path", ".git/"}}, ".git/"},
      {"workspace_file_trash", {{"path", "gitlink/objects"}}, "gitlink/objects"},
  };
  for (const Case& c : cases) {
    auto refused = call(c.command, args(c.more));
    EXPECT_FALSE(refused.ok) << c.command << " " << c.more.dump();
    EXPECT_EQ(refused.body,
              std::string(c.named) + " is in git's own folder (.git), which Lumo doesn't change")
        << c.command << " " << c.more.dump();
  }
  // A refusal alone doesn't prove that nothing happened, so the disk is checked too: "sub" must
  // not be left behind as a parent made before the refusal.
  EXPECT_EQ(testing::read_text(project / ".git" / "config"), config_before);
  EXPECT_TRUE(fs::is_directory(project / ".git" / "objects"));
  EXPECT_TRUE(fs::exists(project / "notes.txt"));
  EXPECT_FALSE(fs::exists(project / ".git" / "hooks" / "post-checkout"));
  EXPECT_FALSE(fs::exists(project / ".git" / "hooks" / "pre-commit"));
  EXPECT_FALSE(fs::exists(project / "sub"));
  // Refused changes must not be noted as the user's edits, so there is no note at all.
  EXPECT_TRUE(edits.user_file_changes_note(project.string()) == std::nullopt);

  // A link that names ".git" is an entry of its own: moving it leaves ".git" alone.
  ASSERT_TRUE(call("workspace_file_trash", args({{"path", "gitlink"}})).ok);
  // Looks at the link's target: a trash that followed the link would have moved the repository's
  // data away.
  EXPECT_TRUE(fs::is_directory(project / ".git" / "objects"));
}

}  // namespace
}  // namespace lumo::commands
