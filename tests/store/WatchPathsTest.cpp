#include "store/WatchPaths.h"

#include "store/FolderMatch.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <set>

namespace lumo::store {
namespace {

namespace fs = std::filesystem;

}  // namespace

void PrintTo(const WatchEntry& entry, std::ostream* out) {
  *out << entry.path << (entry.recursive ? " recursive" : " in place");
}

namespace {

TEST(WatchPaths, PlansExistingFoldersOnly) {
  std::set<fs::path> folders = {"/", "/h", "/h/a", "/h/a/b", "/h/c"};
  auto is_folder = [&](const fs::path& p) { return folders.contains(p); };
  using Plan = std::vector<WatchEntry>;
  struct Case {
    Plan wanted;
    Plan planned;
  } cases[] = {
      // A missing folder is watched through its nearest existing ancestor, in place only.
      {{{"/h/a/missing/deeper", true}}, {{"/h/a", false}}},
      // A file is watched through its folder.
      {{{"/h/c/file.json", false}}, {{"/h/c", false}}},
      // Inside a recursive entry, a plain one goes; the recursive one keeps its place.
      {{{"/h/a/b", false}, {"/h", true}}, {{"/h", true}}},
      {{{"/h/a", true}, {"/h/a/b", false}, {"/h/c", false}}, {{"/h/a", true}, {"/h/c", false}}},
      // The same path twice: one entry, recursive when either is.
      {{{"/h/a", false}, {"/h/a", true}}, {{"/h/a", true}}},
      {{{"/h/a/x", true}, {"/h/a", false}}, {{"/h/a", false}}},
      // A prefix of the text that is no folder above it is not inside it.
      {{{"/h/c", true}, {"/h/cc", false}}, {{"/h/c", true}, {"/h", false}}},
      // Nothing of the path exists.
      {{{"relative/path", true}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(watch_paths(c.wanted, is_folder), c.planned);
}

TEST(FolderMatch, ComponentsAndMatchTexts) {
  EXPECT_EQ(path_component_texts("/a/b\xff/c/../."), (std::vector<std::string>{"/", "a", "c", "..", "."}));
  EXPECT_EQ(path_component_strings("/a/b\xff"), (std::vector<std::string>{"/", "a", "b\xEF\xBF\xBD"}));

  lumo::testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  std::string real = fs::canonical(dir / "real").string();
  EXPECT_EQ(folder_match_text((dir / "link").string() + "/"), real);
  EXPECT_EQ(folder_match_text("/no/such/folder//"), "/no/such/folder");

  // Claude Code's folder names, in any letter case, lead back to the project.
  fs::create_directories(dir / "My.App");
  std::string project = (dir / "My.App").string();
  auto claude = claude_key_map({project, "/no/such/folder"});
  ASSERT_EQ(claude.size(), 1u);
  EXPECT_NE(claude.begin()->first.find("-my-app"), std::string::npos);
  EXPECT_EQ(claude.begin()->second, project);

  std::vector<WorkspaceRoot> roots = {
      {"/w/1", "/p", "one"}, {"/p/.git", "/p", std::nullopt}, {"/w/2", "/q", "two"}, {"/w/3", "/p", "three"}};
  EXPECT_EQ(workspace_pairs_of_project(roots, "/p"),
            (std::vector<std::pair<std::string, std::string>>{{"/p", "one"}, {"/p", "three"}}));
  EXPECT_TRUE(workspace_pairs_of_project(roots, "/p/").empty());
}

}  // namespace
}  // namespace lumo::store
