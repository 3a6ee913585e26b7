/*
 * Checks how workspace names come about, first as plain text rules and then against saved records
 * and a git repository. The rule tests need no fixture. The others build on WorkspaceTest and
 * write records through the store, so each expectation depends on what the lines before it in the
 * same test left behind. The picking tests use this step by step: they take names away and then
 * expect a later entry of the place list, or a numbered form once the list is used up.
 */
#include "workspace/WorkspaceNames.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <set>

namespace lumo::workspace {
namespace {

using testing::FailsWith;
using testing::fixture_git;
using testing::HasValue;
namespace fs = std::filesystem;

// Expected for "x" (one character), for a 33-character text, and for "é": letters outside ASCII
// don't count towards the length.
constexpr const char* kLengthRule = "a workspace name needs 2–32 letters or digits";

class WorkspaceNamesTest : public testing::WorkspaceTest {
 protected:
  // A worktree record named `name` in another project's data folder.
  void name_in_other_project(const std::string& id, const std::string& name) {
    const fs::path other = projects / "other";
    fs::create_directories(other);
    records::Workspace w = record(id, name, (other / name).string());
    // record() fills in the fixture's own project, so the folder has to be replaced before saving
    // for the name to count as another project's.
    w.folder = other.string();
    store::save_workspace(data, w);
  }

  // The last argument is the branch prefix: a candidate such as "nile" also has to be free as the
  // branch "lumo/nile".
  std::string pick() { return pick_workspace_name(git, data, folder, repo, "lumo/"); }
};

TEST(WorkspaceNameRules, TypedNamesAndWorkNames) {
  // 26 letters and 7 digits, one past the limit of 32. A typed name of this length is refused,
  // while a name taken from a chat's text is cut to fit.
  const std::string letters33 = "abcdefghijklmnopqrstuvwxyz0123456";
  struct Typed {
    std::string text;
    std::string result;
    bool ok;
  } typed[] = {
      {"  My Feature_Branch! ", "my-feature-branch", true},
      {"a--b  c", "a-b-c", true},
      {"_lead", "lead", true},
      {"x", kLengthRule, false},
      {"é", kLengthRule, false},
      {letters33, kLengthRule, false},
      {"MAIN", "\"main\" is the root workspace's name", false},
      {"root", "\"root\" is the root workspace's name", false},
  };
  // The field `result` holds the normalized name when `ok` is set and the exact error message
  // otherwise. Runs of spaces, underscores and dashes become one dash, and dashes at the ends go.
  for (const Typed& c : typed) {
    if (c.ok)
      EXPECT_THAT(normalize_workspace_name(c.text), HasValue(c.result)) << c.text;
    else
      EXPECT_THAT(normalize_workspace_name(c.text), FailsWith(c.result)) << c.text;
  }

  // An empty `name` means the text gives no usable name. That covers Windows device names: "lpt3"
  // is one, "lpt0" is not.
  struct Work {
    std::string text;
    std::optional<std::string> name;
  } work[] = {
      {letters33, letters33.substr(0, 32)},
      {"Implement the new settings page layout now", "implement-the-new-settings-page"},
      {"\n  \n\"Fix the login page.\"\nmore lines", "fix-the-login-page"},
      {"CON", std::nullopt},
      {"lpt3", std::nullopt},
      {"lpt0", "lpt0"},
      {"New chat", std::nullopt},
      {"ok", "ok"},
      {"x", std::nullopt},
      {"**Café au lait**", "caf-au-lait"},
      {"", std::nullopt},
  };
  // Long text is cut between words where it can be: "implement-the-new-settings-page" has 31
  // characters, and "-layout" would make it 38. A single long word is cut at 32 instead. The first
  // line with text in it counts, without its quotes and full stop.
  for (const Work& c : work)
    EXPECT_EQ(work_name_from_text(c.text), c.name) << c.text;
  // The slug stops after four words, so "settings page now" is dropped; shorter text is used
  // whole.
  EXPECT_EQ(branch_slug_for("  add   dark\tmode to settings page now"), "add-dark-mode-to");
  EXPECT_EQ(branch_slug_for("two words"), "two-words");
}

TEST(WorkspaceNameRules, PlaceNamesAndWorktreeFolders) {
  auto places = place_names();
  ASSERT_EQ(places.size(), 92u);
  EXPECT_EQ(places.front(), "nile");
  EXPECT_EQ(places[1], "andes");
  EXPECT_EQ(places.back(), "platte");
  // A set drops duplicates, so an equal count proves that no place name appears twice.
  EXPECT_EQ(std::set<std::string_view>(places.begin(), places.end()).size(), 92u);
  for (std::string_view place : places) {
    // With at most 8 letters, a numbered form such as "-v2" comes to 11 characters at most, well
    // inside the limit of 32.
    EXPECT_GE(place.size(), 4u);
    EXPECT_LE(place.size(), 8u);
  }
  EXPECT_EQ(worktree_base_folder("/home/u", false), fs::path("/home/u/Lumo/workspaces"));
  EXPECT_EQ(worktree_base_folder("/home/u", true), fs::path("/home/u/.lumo/workspaces"));
  // The trailing slash doesn't hide the project's own folder name. The file system root has no
  // such name, so it gives no folder at all.
  EXPECT_EQ(project_worktrees_folder("/home/u", "/src/my app/", false),
            fs::path("/home/u/Lumo/workspaces/my app"));
  EXPECT_EQ(project_worktrees_folder("/home/u", "/", false), std::nullopt);
}

TEST_F(WorkspaceNamesTest, NamesInUseAcrossProjects) {
  name_in_other_project("o1", "Nile");
  store::save_workspace(data, root_workspace());
  store::save_workspace(data, record("w1", "andes", folder + "/x"));
  // A file that isn't a whole record is passed over.
  testing::write_text(*store::workspaces_dir(data, folder) / "junk.json", "{\"id\":");
  // "Nile" comes back in lower case, so names differing only in case count as one. The root
  // workspace's "main" is not among the names in use.
  EXPECT_EQ(all_workspace_names(data), (std::set<std::string>{"andes", "nile"}));
}

TEST_F(WorkspaceNamesTest, PicksTheFirstFreePlaceName) {
  EXPECT_EQ(pick(), "nile");
  // The project's worktree folder is made on the way.
  EXPECT_TRUE(fs::is_directory(home / "Lumo" / "workspaces" / "app"));

  // Used by a workspace of another project.
  name_in_other_project("o1", "nile");
  EXPECT_EQ(pick(), "andes");
  // A branch on origin in another letter case; a leftover folder under either root.
  fixture_git(repo, {"update-ref", "refs/remotes/origin/Lumo/Andes", "HEAD"});
  // These two folders have no record or branch; their presence on disk is enough to take the name.
  fs::create_directories(home / "Lumo" / "workspaces" / "app" / "caspian");
  fs::create_directories(home / ".lumo" / "workspaces" / "app" / "volga");
  EXPECT_EQ(pick(), "ural");
}

TEST_F(WorkspaceNamesTest, NumberedFormsOnceEveryPlaceNameIsTaken) {
  // The counter gives each record its own id. Records are stored by id, so a repeated id would
  // overwrite one and free its place name again.
  int n = 0;
  for (std::string_view place : place_names())
    name_in_other_project("p" + std::to_string(n++), std::string(place));
  EXPECT_EQ(pick(), "nile-v2");
  name_in_other_project("v2", "nile-v2");
  // The whole list is gone through with "-v2" before a higher number comes up.
  EXPECT_EQ(pick(), "andes-v2");
}

TEST_F(WorkspaceNamesTest, WorkspacesOfRecentProjects) {
  const fs::path other = projects / "other";
  fs::create_directories(other);
  records::Workspace mine = record("w1", "nile", folder + "/x");
  store::save_workspace(data, mine);
  records::Workspace theirs = record("w2", "andes", (other / "y").string());
  theirs.folder = other.string();
  store::save_workspace(data, theirs);

  set_recent_projects({other.string(), folder, other.string()});
  std::vector<std::string> ids;
  for (const auto& w : workspaces_of_recent_projects(git, data))
    ids.push_back(w.id);
  // The order follows the recent projects and not the order of saving, and the project listed
  // twice gives its workspace once.
  EXPECT_EQ(ids, (std::vector<std::string>{"w2", "w1"}));
  // Without a written value the setting reads as off.
  EXPECT_FALSE(work_names_setting(data));
  ASSERT_TRUE(data.write_config_value("work_names", true));
  EXPECT_TRUE(work_names_setting(data));
}

}  // namespace
}  // namespace lumo::workspace
