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
#include <atomic>
#include <chrono>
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

// A linked folder is never walked, so a folder of links to itself costs one listing, not one per
// path through them; a linked file is listed only when it lies inside the project.
TEST(ProjectFilesTest, LinkedFoldersAreNeverWalkedAndLinkedFilesStayInside) {
  testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path root = base / "proj";
  put_file(root / "lib/util.py");
  put_file(base / "outside/secret.txt");
  put_file(base / "outside-file.txt");
  for (int n = 0; n < 30; ++n) fs::create_directory_symlink(".", root / ("self" + std::to_string(n)));
  fs::create_directory_symlink(root / "lib", root / "alias");
  fs::create_directory_symlink(base / "outside", root / "out");
  fs::create_symlink(base / "outside-file.txt", root / "linked.txt");
  fs::create_symlink(root / "lib/util.py", root / "inner.py");
  EXPECT_THAT(walk(root), UnorderedElementsAreArray({"lib/util.py", "inner.py"}));
}

// The walk looks before every entry whether to stop: the program quitting, or its time up.
TEST(ProjectFilesTest, AWalkStopsWhenTheProgramQuitsOrItsTimeIsUp) {
  testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  for (int f = 0; f < 5; ++f) put_file(root / ("f" + std::to_string(f) + ".txt"));
  const base::Clock& clock = base::Clock::system();
  std::atomic<bool> quitting{true};
  std::atomic<bool> going_on{false};
  const struct {
    const char* what;
    WalkStop stop;
    std::size_t listed;
  } cases[] = {
      {"quitting", {&quitting, nullptr, {}}, 0},
      {"time up", {&going_on, &clock, clock.mono_now()}, 0},
      {"time left", {&going_on, &clock, clock.mono_now() + std::chrono::hours(1)}, 5},
  };
  for (const auto& c : cases) {
    std::vector<std::string> files;
    walk_project_files(root, root, 0, files, c.stop);
    EXPECT_EQ(files.size(), c.listed) << c.what;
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
