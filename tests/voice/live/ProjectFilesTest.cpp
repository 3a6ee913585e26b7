// The project's files for the spoken-name vocabulary: git's list in a repository, and the bounded
// walk elsewhere, which skips hidden and build folders and never leaves the project by a link.
#include "voice/live/ProjectFiles.h"

#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/ProcessCommand.h"
#include "workspace/GitRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace lumo::voice::live {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;

// Writes a small file, making its folders.
void put_file(const fs::path& path) {
  fs::create_directories(path.parent_path());
  testing::write_text(path, "x");
}

std::vector<std::string> walk(const fs::path& root) {
  std::vector<std::string> files;
  walk_project_files(root, root, 0, files);
  return files;
}

TEST(ProjectFilesTest, TheWalkKeepsToItsDepthAndSkipsHiddenAndBuildEntries) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "proj";
  const char* files[] = {"main.py",          "src/main.py",        "a/b/c/d/four.txt", "a/b/c/d/e/five.txt",
                         ".env",             ".git/config",        ".venv/lib.py",     "Build/out.txt",
                         "build/out.txt",    "dist",               "node_modules/x.js", "src/__pycache__/m.pyc",
                         "target/debug/bin", "venv/bin/python",    "src/dist/keep.no", "src/.hidden/h.txt"};
  for (const char* file : files)
    put_file(root / file);
  EXPECT_THAT(walk(root), UnorderedElementsAreArray({"main.py", "src/main.py", "a/b/c/d/four.txt", "Build/out.txt"}));
  // Paths are relative, with forward slashes.
  for (const std::string& file : walk(root)) {
    EXPECT_NE(file.front(), '/');
    EXPECT_EQ(file.find('\\'), std::string::npos);
  }
}

TEST(ProjectFilesTest, LinksAreFollowedOnlyInsideTheProject) {
  testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path root = base / "proj";
  put_file(root / "lib/util.py");
  put_file(base / "outside/secret.txt");
  put_file(base / "outside-file.txt");
  fs::create_directory_symlink(root / "lib", root / "alias");
  fs::create_directory_symlink(base / "outside", root / "out");
  fs::create_symlink(base / "outside-file.txt", root / "linked.txt");
  fs::create_directory_symlink(root, root / "lib/loop");  // a loop, ended by the depth bound
  const std::vector<std::string> found = walk(root);
  EXPECT_NE(std::find(found.begin(), found.end(), "alias/util.py"), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), "lib/loop/lib/util.py"), found.end());
  for (const std::string& file : found) {
    EXPECT_EQ(file.find("secret"), std::string::npos) << file;
    EXPECT_NE(file, "linked.txt");
  }
}

TEST(ProjectFilesTest, TheSizeBoundStopsAtTheFolderThatPassesIt) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  // A folder read while the list passes the bound is listed to its end; no folder after it is.
  for (int n = 0; n < 3; ++n)
    for (int f = 0; f < 8; ++f)
      put_file(root / ("f" + std::to_string(n)) / (std::to_string(f) + ".txt"));
  std::vector<std::string> files(kWalkMaxFiles - 4, "earlier");
  walk_project_files(root, root, 0, files);
  EXPECT_EQ(files.size(), kWalkMaxFiles - 4 + 8);
  std::vector<std::string> full(kWalkMaxFiles, "earlier");
  walk_project_files(root, root, 0, full);
  EXPECT_EQ(full.size(), kWalkMaxFiles);
}

TEST(ProjectFilesTest, GitListsTheRepositoryAndTheWalkTakesOverElsewhere) {
  testing::TempDir dir;
  testing::CaptureLogger log;
  workspace::GitRunner git{base::Clock::system(), log};
  const fs::path repo = fs::canonical(dir.path()) / "repo";
  put_file(repo / "src/app.ts");
  put_file(repo / "build/keep.txt");  // git lists what is not ignored
  put_file(repo / "ignored.log");
  put_file(repo / ".gitignore");
  testing::write_text(repo / ".gitignore", "*.log\n");
  ASSERT_TRUE(git.run_git(repo, {"init", "-q"}).has_value());
  EXPECT_THAT(project_files(git, repo), UnorderedElementsAreArray({".gitignore", "build/keep.txt", "src/app.ts"}));

  const fs::path plain = fs::canonical(dir.path()) / "plain";
  put_file(plain / "src/app.ts");
  put_file(plain / "build/skip.txt");
  EXPECT_THAT(project_files(git, plain), UnorderedElementsAreArray({"src/app.ts"}));
  EXPECT_TRUE(project_files(git, dir.path() / "missing").empty());
}

}  // namespace
}  // namespace lumo::voice::live
