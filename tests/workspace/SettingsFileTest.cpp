/*
 * Checks how a workspace's settings are read from .lumo/settings.toml, how a bad or missing file
 * is treated, and which copy of the file applies. The tests write files into a repository and its
 * worktrees, read them back through the functions under test, and look at the captured log.
 * read_settings_toml parses one folder's file, while read_workspace_settings chooses between the
 * worktree's file and the project's and names the one it took.
 */
#include "workspace/SettingsFile.h"

#include "WorkspaceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using lumo::testing::commit_all;
using lumo::testing::write_settings;
using lumo::testing::write_text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

class SettingsFileTest : public lumo::testing::WorkspaceTest {
 protected:
  // The settings in force, with the top folder of the workspace's project as the callers find it.
  WorkspaceSettingsRead settings_of(const records::Workspace& workspace) {
    // workspace.folder is the project's folder, not the worktree's, so the fallback file is looked
    // for in the project even when the workspace has a directory of its own.
    return read_workspace_settings(context, workspace, repo_toplevel(git, workspace.folder));
  }
};

TEST_F(SettingsFileTest, ReadsTheScriptsAndIncludeListAndIgnoresWhatItDoesNotName) {
  write_settings(repo,
                 "[scripts]\nsetup = \"npm ci\"\nrun = \"npm run dev\"\nother = 1\n"
                 "[include]\nfiles = [\".env\", \"config/*.local\"]\n[elsewhere]\nx = 2\n");
  records::WsSettings settings = read_settings_toml(repo, clock, log);
  EXPECT_EQ(settings.scripts.setup, "npm ci");
  // A key that isn't given stays empty as an optional, which differs from an empty script.
  EXPECT_EQ(settings.scripts.archive, std::nullopt);
  EXPECT_EQ(settings.scripts.run, "npm run dev");
  EXPECT_THAT(settings.include.files, ElementsAre(".env", "config/*.local"));
  // Unknown keys and tables are passed over without a log line, so a file with extra entries still
  // works.
  EXPECT_THAT(log.lines(), IsEmpty());

  write_settings(repo, "[scripts]\nrun = \"make serve\"\n");
  // The second read must show the new file alone, with no setup command or include pattern left
  // over from the first.
  settings = read_settings_toml(repo, clock, log);
  EXPECT_EQ(settings.scripts.run, "make serve");
  EXPECT_EQ(settings.scripts.setup, std::nullopt);
  EXPECT_THAT(settings.include.files, IsEmpty());
}

// One fault discards the whole file: in the first case the valid setup command is lost along with
// the wrongly typed list.
TEST_F(SettingsFileTest, ABrokenFileGivesEmptySettingsAndOneLogLine) {
  struct Case {
    const char* text;
  } cases[] = {
      {"[scripts]\nsetup = \"npm ci\"\n[include]\nfiles = \".env\"\n"},  // a text where a list belongs
      {"[scripts]\nsetup = 3\n"},                                        // a number for a script
      {"[scripts]\nsetup = \"a\"\nsetup = \"b\"\n"},                     // a key given twice
      {"[scripts\nsetup = \"a\"\n"},                                     // not TOML
  };
  fs::path path = repo / ".lumo" / "settings.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh logger for each case, so that the count of one line belongs to this file alone.
    lumo::testing::CaptureLogger broken_log;
    write_settings(repo, c.text);
    EXPECT_EQ(read_settings_toml(repo, clock, broken_log), records::WsSettings{});
    ASSERT_EQ(broken_log.lines().size(), 1u);
    EXPECT_TRUE(broken_log.lines()[0].starts_with("[lumo] " + path.string() + ": ")) << broken_log.lines()[0];
  }

  // Missing, a folder in its place, or bytes that are not UTF-8: empty settings, nothing logged.
  lumo::testing::CaptureLogger quiet;
  fs::remove(path);
  EXPECT_EQ(read_settings_toml(repo, clock, quiet), records::WsSettings{});
  // Makes a folder named settings.toml where the file would be.
  fs::create_directories(path);
  EXPECT_EQ(read_settings_toml(repo, clock, quiet), records::WsSettings{});
  fs::remove(path);
  write_text(path, "[scripts]\nsetup = \"caf\xe9\"\n");
  EXPECT_EQ(read_settings_toml(repo, clock, quiet), records::WsSettings{});
  EXPECT_THAT(quiet.lines(), IsEmpty());
}

TEST_F(SettingsFileTest, IncludePatternsComeFromTheSettingsThenLumoinclude) {
  write_settings(repo, "[include]\nfiles = [\" .env \", \"#not this\", \"\", \"shared.txt\"]\n");
  write_text(repo / ".lumoinclude", "certs/*.pem\r\n  # a comment\n\nshared.txt \n");
  // The settings' patterns come first, trimmed, without the blank one and the one that starts with
  // "#". The .lumoinclude lines follow, without the carriage return and the indented comment.
  // Duplicates stay: shared.txt is in both files and appears twice.
  EXPECT_THAT(include_patterns(repo, read_settings_toml(repo, clock, log), clock),
              ElementsAre(".env", "shared.txt", "certs/*.pem", "shared.txt"));

  // Without .lumoinclude, only the settings' patterns; with neither, none.
  fs::remove(repo / ".lumoinclude");
  EXPECT_THAT(include_patterns(repo, read_settings_toml(repo, clock, log), clock),
              ElementsAre(".env", "shared.txt"));
  fs::remove_all(repo / ".lumo");
  EXPECT_THAT(include_patterns(repo, read_settings_toml(repo, clock, log), clock), IsEmpty());
}

TEST_F(SettingsFileTest, AWorktreeUsesItsOwnFileElseTheProjects) {
  write_settings(repo, "[scripts]\nsetup = \"project setup\"\n");
  // Committed before the worktrees are made, so that both start out with a copy of the file.
  commit_all(repo, "settings");
  records::Workspace own = add_worktree("own");
  records::Workspace plain = add_worktree("plain");
  // This change is never committed; the worktree's file is read as it stands on disk.
  write_settings(own.directory, "[scripts]\nsetup = \"branch setup\"\n");
  // Takes away the copy that came with the checkout, which leaves the project's file as the only
  // one to use.
  fs::remove_all(fs::path(plain.directory) / ".lumo");

  WorkspaceSettingsRead read = settings_of(own);
  EXPECT_EQ(read.settings.scripts.setup, "branch setup");
  EXPECT_EQ(read.source, "workspace");

  read = settings_of(plain);
  EXPECT_EQ(read.settings.scripts.setup, "project setup");
  EXPECT_EQ(read.source, "project");

  // A pull request's branch is never asked: the project's file applies.
  read = read_project_settings(context, repo_toplevel(git, own.folder));
  EXPECT_EQ(read.settings.scripts.setup, "project setup");
  EXPECT_EQ(read.source, "project");

  // The root workspace reads the project's file, or nothing.
  EXPECT_EQ(settings_of(root_workspace()).source, "project");
  fs::remove_all(repo / ".lumo");
  read = settings_of(root_workspace());
  // An empty source tells "no file" apart from a file that happens to set nothing.
  EXPECT_EQ(read.source, std::nullopt);
  EXPECT_EQ(read.settings, records::WsSettings{});

  // A project folder outside any repository: empty settings, no source.
  records::Workspace outside = plain;
  // Only the project folder changes. The worktree's directory still has no .lumo, so neither place
  // can give settings.
  outside.folder = (dir / "home").string();
  EXPECT_EQ(settings_of(outside).source, std::nullopt);
}

}  // namespace
}  // namespace lumo::workspace
