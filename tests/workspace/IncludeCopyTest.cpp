/*
 * Copies files from a project folder into a workspace folder by include patterns, and checks both
 * the list of copied paths and what is on disk. Each test fills `source` with put(), runs
 * match_include_patterns and then looks into `destination`; the last one goes through
 * copy_project_includes, which takes the patterns from the project's own files. Much of it guards
 * the borders: patterns and links must not read outside the project, and copies must not write
 * outside the workspace.
 */
#include "workspace/IncludeCopy.h"

#include "WorkspaceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::workspace {
namespace {

using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

class IncludeCopyTest : public ::testing::Test {
 protected:
  IncludeCopyTest() {
    fs::create_directories(source);
    fs::create_directories(destination);
  }

  void put(const std::string& relative, std::string_view text = "x") {
    fs::create_directories((source / relative).parent_path());
    write_text(source / relative, text);
  }
  bool copied(const std::string& relative) const {
    // symlink_status looks at the entry itself, so a link counts as copied even when its target is
    // missing.
    return fs::exists(fs::symlink_status(destination / relative));
  }

  TempDir dir;
  fs::path source = dir / "project";
  fs::path destination = dir / "workspace";
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
};

TEST_F(IncludeCopyTest, AStarPatternCopiesTheTopEntriesThatMatchInPathOrder) {
  put(".env.local", "LOCAL=1\n");
  put(".env", "A=1\n");
  put("sub/.env");
  put("envelope");
  // The pattern has no folder part, so it is matched against the top entries alone: "sub/.env"
  // lies deeper, and "envelope" lacks the dot. ".env.local" was made first, so the result shows
  // sorting and not the order of creation.
  EXPECT_THAT(match_include_patterns(source, destination, {".env*"}), ElementsAre(".env", ".env.local"));
  EXPECT_EQ(read_text(destination / ".env"), "A=1\n");
  EXPECT_EQ(read_text(destination / ".env.local"), "LOCAL=1\n");
  EXPECT_FALSE(copied("sub/.env"));
  EXPECT_FALSE(copied("envelope"));
}

TEST_F(IncludeCopyTest, FolderPartsFoldersAndRepeats) {
  put("config/app.local", "app");
  put("config/db.local", "db");
  put("config/app.json");
  put("config/extra.local/inner.txt", "inner");
  put("certs/a.pem", "a");
  put("certs/deep/b.pem", "b");
  // A star in the last segment of a folder pattern; a folder whose name matches is copied whole.
  EXPECT_THAT(match_include_patterns(source, destination, {"config/*.local"}),
              ElementsAre("config/app.local", "config/db.local", "config/extra.local"));
  EXPECT_EQ(read_text(destination / "config/extra.local/inner.txt"), "inner");
  EXPECT_FALSE(copied("config/app.json"));

  // A folder named alone is copied with everything in it and listed once; the same file named
  // twice, once with "./", is copied once.
  EXPECT_THAT(
      match_include_patterns(source, destination, {"certs", "./certs/", "certs/a.pem", "././certs/a.pem"}),
      ElementsAre("certs", "certs/a.pem"));
  EXPECT_EQ(read_text(destination / "certs/deep/b.pem"), "b");
}

TEST_F(IncludeCopyTest, PatternsThatNameNothingCopyNothing) {
  put(".env");
  put("a*b/file", "literal");
  fs::create_directories(source / "sub");
  for (const char* pattern : {"../outside", "sub/../.env", "sub\\..\\.env", "/etc/hostname", "# .env", "   ",
                              ".", "./", "missing.txt", "*/file", "sub/*"}) {
    SCOPED_TRACE(pattern);
    EXPECT_THAT(match_include_patterns(source, destination, {pattern}), IsEmpty());
  }
  // A default-made iterator is the end, so being equal to it means the workspace is empty, without
  // even a folder left over.
  EXPECT_THAT(fs::directory_iterator(destination) == fs::directory_iterator(), true);
  // A star in the folder part is an ordinary character: a folder of that very name matches.
  EXPECT_THAT(match_include_patterns(source, destination, {"a*b/f*"}), ElementsAre("a*b/file"));
}

TEST_F(IncludeCopyTest, KeepsTheModeAndReplacesTheWorkspacesCopy) {
  put("run.sh", "#!/bin/sh\n");
  fs::permissions(source / "run.sh", fs::perms(0750));
  write_text(destination / "run.sh", "old");
  EXPECT_THAT(match_include_patterns(source, destination, {"run.sh"}), ElementsAre("run.sh"));
  EXPECT_EQ(read_text(destination / "run.sh"), "#!/bin/sh\n");
  struct stat info {};
  ASSERT_EQ(::stat((destination / "run.sh").c_str(), &info), 0);
  // The mask keeps the permission and special bits and drops the file type that st_mode also
  // holds.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  // Nothing is left beside it.
  EXPECT_THAT(lumo::testing::list_names(destination), ElementsAre("run.sh"));
}

TEST_F(IncludeCopyTest, NeverFollowsALinkOutOfTheProject) {
  fs::path outside = dir / "secrets";
  fs::create_directories(outside);
  write_text(outside / "id_key", "secret");
  fs::create_symlink(outside / "id_key", source / ".env");
  fs::create_symlink(outside, source / "linked");
  put(".env.real", "real");
  fs::create_symlink(".env.real", source / ".env.alias");  // a link inside the project is fine

  // The outside file is tried by each way in: a link to it, the linked folder, a path through that
  // folder and a star inside it. ".env.alias" stays within the project, so it arrives with its
  // target's text.
  EXPECT_THAT(match_include_patterns(source, destination, {".env*", "linked", "linked/id_key", "linked/*"}),
              ElementsAre(".env.alias", ".env.real"));
  EXPECT_EQ(read_text(destination / ".env.alias"), "real");
  EXPECT_FALSE(copied(".env"));
  EXPECT_FALSE(copied("linked"));

  // A folder copied whole keeps its links as links, never reading through them.
  fs::create_directories(source / "conf");
  fs::create_symlink(outside / "id_key", source / "conf" / "key");
  EXPECT_THAT(match_include_patterns(source, destination, {"conf"}), ElementsAre("conf"));
  EXPECT_TRUE(fs::is_symlink(destination / "conf" / "key"));
}

TEST_F(IncludeCopyTest, NeverWritesThroughALinkInTheWorkspace) {
  // A branch may carry links where the copies go; writing through them would change files
  // outside the workspace.
  fs::path outside = dir / "outside";
  fs::create_directories(outside);
  write_text(outside / "bashrc", "mine");
  fs::create_symlink(outside / "bashrc", destination / ".env");
  fs::create_symlink(outside, destination / "config");
  put(".env", "A=1");
  put("config/app.local", "app");

  // ".env" is a link at the very place of the copy and can be replaced. "config" is a link on the
  // way to "app.local", so the file would land in `outside`; both patterns that lead there are
  // left out of the result.
  EXPECT_THAT(match_include_patterns(source, destination, {".env", "config/app.local", "config"}),
              ElementsAre(".env"));
  EXPECT_EQ(read_text(outside / "bashrc"), "mine");
  EXPECT_FALSE(fs::exists(outside / "app.local"));
  // The link itself was replaced by the copy.
  EXPECT_FALSE(fs::is_symlink(destination / ".env"));
  EXPECT_EQ(read_text(destination / ".env"), "A=1");
}

TEST_F(IncludeCopyTest, AFolderHoldingTheWorkspaceIsNotCopiedIntoIt) {
  fs::path inner = source / "worktrees" / "one";
  fs::create_directories(inner);
  put("worktrees/notes.txt", "n");
  // The workspace lies inside "worktrees", so copying that folder would take in the copy while it
  // is being made. The single file beside the workspace has no such loop and is copied.
  EXPECT_THAT(match_include_patterns(source, inner, {"worktrees", "worktrees/notes.txt"}),
              ElementsAre("worktrees/notes.txt"));
  EXPECT_FALSE(fs::exists(inner / "worktrees" / "one"));
}

// The patterns come from two places, the [include] files in the settings and the lines of
// .lumoinclude; neither list hides the other.
TEST_F(IncludeCopyTest, TheProjectsOwnListIsCopied) {
  lumo::testing::write_settings(source, "[include]\nfiles = [\"a.txt\"]\n");
  write_text(source / ".lumoinclude", "b.txt\n");
  put("a.txt", "a");
  put("b.txt", "b");
  copy_project_includes(source, destination, clock, log);
  EXPECT_EQ(read_text(destination / "a.txt"), "a");
  EXPECT_EQ(read_text(destination / "b.txt"), "b");
}

}  // namespace
}  // namespace lumo::workspace
