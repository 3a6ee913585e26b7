/*
 * Drives the user's own file operations (create, rename, trash) against a real temporary folder,
 * and checks both the disk and the note they leave for the agent's next turn. Each operation that
 * succeeds records a phrase in the edit table under the workspace's folder; taking the note joins
 * the phrases and empties that folder's entry. The tests lean on this: a note taken after refused
 * operations must be absent, which shows that a refusal records nothing. The operations run either
 * on a workspace record directly or through a context that first finds the record by project and
 * id.
 */
#include "workspace/UserEdits.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "platform/ShellServices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::IsOk;
using lumo::testing::TempDir;
using lumo::testing::write_text;
namespace fs = std::filesystem;

// Compared as a whole with the refusal's message, so a change of wording there has to be made here
// too.
constexpr std::string_view kBusy = "The agent is working in this workspace \u2014 try again when it's done.";

// Wraps phrases already joined with "; " in the fixed sentence the agent gets. Tests pass the
// phrases in their expected order, since nothing is sorted here.
std::string next_turn_note(std::string_view notes) {
  return "[Lumo] Since your last turn the user changed files themselves in Lumo: " + std::string(notes) +
         ". Keep their changes; read a file again before you change it.";
}

TEST(UserEditTableTest, NotesGatherPerFolderInByteOrderAndAreTakenOnce) {
  UserEditTable table;
  EXPECT_EQ(table.user_file_changes_note("/w"), std::nullopt);
  table.record_user_file_edit("/w", "renamed a \u2192 b");
  table.record_user_file_edit("/w", "created c");
  // Recorded twice on purpose: equal phrases count once, so the note below says "edited d" a
  // single time.
  table.record_user_file_edit("/w", "edited d");
  table.record_user_file_edit("/w", "edited d");
  table.record_user_file_edit("/other", "edited x");
  // Sorted by bytes, not by time: the rename was recorded first but comes last, as "renamed" sorts
  // after "created" and "edited".
  EXPECT_EQ(table.user_file_changes_note("/w"), next_turn_note("created c; edited d; renamed a \u2192 b"));
  EXPECT_EQ(table.user_file_changes_note("/w"), std::nullopt);
  // Taking the note of /w twice left the other folder's phrases alone.
  EXPECT_EQ(table.user_file_changes_note("/other"), next_turn_note("edited x"));
}

class UserEditsTest : public ::testing::Test {
 protected:
  // The members below are already built when this body runs, so the record can be saved in the
  // data folder at once. The project is a plain folder, not a repository.
  UserEditsTest() {
    fs::create_directories(folder / "src");
    fs::create_directories(project);
    write_text(folder / "src" / "main.c", "int main;\n");
    store::save_workspace(data, record);
  }

  // An agent works in "ws1" while `busy`; the bin is the test's own.
  class Needs final : public UserEditNeeds {
   public:
    explicit Needs(UserEditsTest& test) : m_test(test) {}
    // Only "ws1" can be busy, and the flag is read at each call, so a test can switch it after the
    // context is made.
    bool has_running_chat(std::string_view, std::string_view id) const override {
      return m_test.busy && id == "ws1";
    }
    Result<void> move_to_bin(const fs::path& path) override { return m_test.shell.move_to_recycle_bin(path); }

   private:
    UserEditsTest& m_test;
  };

  // Rebuilt from the same members on each call, so edits made through one context show up in
  // note() like those made directly on the table.
  UserEditContext context() { return {data, git, edits, needs}; }
  // Takes the note as well as reading it: a second call gives nullopt unless something was
  // recorded in between.
  std::optional<std::string> note() { return edits.user_file_changes_note(folder.string()); }

  // Declaration order matters from here on: the folder paths derive from dir, the data folder, git
  // and shell take the clock and the log, and the record needs project and folder.
  TempDir dir;
  fs::path folder = dir / "ws";
  std::string project = (dir / "project").string();
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{dir / "home", clock, log};
  GitRunner git{clock, log};
  platform::ShellServices shell{platform::DesktopPlaces{dir / "Trash"}, {}, clock, log};
  UserEditTable edits;
  records::Workspace record = lumo::testing::worktree_record(project, "ws1", "ws1", folder);
  bool busy = false;
  Needs needs{*this};
};

TEST_F(UserEditsTest, CreateRenameAndTrashLeaveNotes) {
  auto ctx = context();
  EXPECT_THAT(create_workspace_entry(ctx, project, "ws1", "docs/readme.md", false), IsOk());
  EXPECT_THAT(create_workspace_entry(ctx, project, "ws1", "empty/dir", true), IsOk());
  EXPECT_TRUE(fs::is_regular_file(folder / "docs/readme.md"));
  EXPECT_TRUE(fs::is_directory(folder / "empty/dir"));
  // A refused create, like the refused renames and the second trash below, must not appear in the
  // note at the end.
  EXPECT_THAT(create_workspace_entry(ctx, project, "ws1", "docs/readme.md", false),
              FailsWith("docs/readme.md already exists"));

  // The target's parents don't exist yet, and one has a space in its name: the rename makes them
  // itself.
  EXPECT_THAT(rename_workspace_entry(ctx, project, "ws1", "src/main.c", "lib/new place/main.c"), IsOk());
  EXPECT_TRUE(fs::exists(folder / "lib/new place/main.c"));
  EXPECT_THAT(rename_workspace_entry(ctx, project, "ws1", "docs/readme.md", "lib/new place/main.c"),
              FailsWith("lib/new place/main.c already exists"));
  // The refused rename left its source where it was.
  EXPECT_TRUE(fs::exists(folder / "docs/readme.md"));
  EXPECT_THAT(rename_workspace_entry(ctx, project, "ws1", "src/gone.c", "x.c"),
              FailsWith("src/gone.c doesn't exist"));

  EXPECT_THAT(trash_workspace_entry(ctx, project, "ws1", "docs"), IsOk());
  EXPECT_FALSE(fs::exists(folder / "docs"));
  EXPECT_TRUE(fs::exists(dir / "Trash" / "files" / "docs" / "readme.md"));  // in the bin, not deleted
  EXPECT_THAT(trash_workspace_entry(ctx, project, "ws1", "docs"), FailsWith("docs doesn't exist"));

  // One note for the four operations that worked, in byte order: "created docs" comes before
  // "created the folder", then "deleted", then "renamed".
  EXPECT_EQ(note(),
            next_turn_note("created docs/readme.md; created the folder empty/dir; deleted docs (moved to "
                           "the Trash); renamed src/main.c \u2192 lib/new place/main.c"));
}

TEST_F(UserEditsTest, CreatingMakesMissingParentsAndReplacesNothing) {
  EXPECT_THAT(create_workspace_folder(edits, record, "docs/notes"), IsOk());
  EXPECT_TRUE(fs::is_directory(folder / "docs" / "notes"));
  EXPECT_THAT(create_workspace_file(edits, record, "lib/new.txt"), IsOk());
  EXPECT_EQ(fs::file_size(folder / "lib" / "new.txt"), 0u);
  // The file was made second but is named first, because "created l" sorts before "created t".
  // Taking the note here also clears the table for the check after the refusals.
  EXPECT_EQ(note(), next_turn_note("created lib/new.txt; created the folder docs/notes"));

  // A dangling link counts as something there, but can't be resolved: its own error.
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  // The calls run while this array is being filled, in the order written; the loop afterwards only
  // compares their messages.
  const struct {
    Result<void> result;
    std::string_view error;
  } cases[] = {
      {create_workspace_file(edits, record, "src/main.c"), "src/main.c already exists"},
      {create_workspace_folder(edits, record, "docs"), "docs already exists"},
      {create_workspace_file(edits, record, "dangling"), "dangling: No such file or directory"},
      {create_workspace_file(edits, record, "src/main.c/x"), "File exists"},  // a parent is a file
      {create_workspace_folder(edits, record, "a/../../x"), "paths may not leave the workspace"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(c.result, FailsWith(std::string(c.error)));
  EXPECT_EQ(lumo::testing::read_text(folder / "src" / "main.c"), "int main;\n");
  EXPECT_EQ(note(), std::nullopt);
}

TEST_F(UserEditsTest, RefusalsChangeNothing) {
  // Two links to tell apart: "self" resolves to the workspace folder itself, "out" to its parent,
  // which lies outside.
  fs::create_directory_symlink(folder, folder / "self");
  fs::create_directory_symlink(dir.path(), folder / "out");
  write_text(dir / "outside.txt", "x\n");
  auto ctx = context();
  const struct {
    Result<void> result;
    std::string_view error;
  } cases[] = {
      {trash_workspace_entry(ctx, project, "ws1", "self"),
       "the workspace folder itself can't be deleted here"},
      {trash_workspace_entry(ctx, project, "ws1", "."), "the workspace folder itself can't be deleted here"},
      {rename_workspace_entry(ctx, project, "ws1", "self", "other"),
       "the workspace folder itself can't be renamed here"},
      {trash_workspace_entry(ctx, project, "ws1", "out/outside.txt"),
       "that path leads outside the workspace"},
      {rename_workspace_entry(ctx, project, "ws1", "src/main.c", "../stolen.c"),
       "paths may not leave the workspace"},
      {rename_workspace_entry(ctx, project, "ws1", "src/main.c", "out/stolen.c"),
       "that path leads outside the workspace"},
      {create_workspace_entry(ctx, project, "ws1", "/etc/x", false), "a path inside the workspace is needed"},
      {create_workspace_entry(ctx, project, "nope", "x", false), "no such workspace"},
      {create_workspace_entry(ctx, project, "../ws1", "x", false), "no such workspace"},
  };
  // Every refusal has already happened by now, so the checks after the loop see the disk as all of
  // them together left it.
  for (const auto& c : cases)
    EXPECT_THAT(c.result, FailsWith(std::string(c.error)));
  EXPECT_TRUE(fs::exists(folder / "src/main.c"));
  EXPECT_TRUE(fs::exists(dir / "outside.txt"));
  EXPECT_FALSE(fs::exists(dir / "stolen.c"));
  EXPECT_EQ(note(), std::nullopt);

  // While an agent works there nothing is looked at, not even the record.
  busy = true;
  EXPECT_THAT(trash_workspace_entry(ctx, project, "ws1", "src/main.c"), FailsWith(std::string(kBusy)));
  EXPECT_THAT(rename_workspace_entry(ctx, project, "ws1", "src", "lib"), FailsWith(std::string(kBusy)));
  EXPECT_THAT(create_workspace_entry(ctx, project, "ws1", "new.txt", false), FailsWith(std::string(kBusy)));
  EXPECT_TRUE(fs::exists(folder / "src/main.c"));
  EXPECT_FALSE(fs::exists(folder / "new.txt"));
}

}  // namespace
}  // namespace lumo::workspace
