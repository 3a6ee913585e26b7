/*
 * Checks saving a file from the editor into a workspace: which bytes reach the disk, and when a
 * save is refused. The first tests hand strings straight to text_with_kept_line_endings, which
 * takes the old file's bytes and the editor's text. The fixture's tests go through
 * save_workspace_file on real files in a temporary folder, so links, modes and the rename are
 * those of the file system. Two kinds of state outlive a save there: the hash it returns, which
 * the next save may pass back as proof of what was read, and the edits table, from which the note
 * about the user's changes is made.
 */
#include "workspace/FileSave.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "workspace/FileText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace lumo::workspace {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;
using lumo::testing::IsOk;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::workspace_at;
using lumo::testing::write_text;
namespace fs = std::filesystem;

TEST(LineEndingsTest, EachLineKeepsItsOwnEnding) {
  // In the first case the old file has three CRLF endings. Line a is unchanged and keeps its own,
  // B takes that of the b it replaces, and the added d has no old partner, so it gets the
  // commonest ending, again CRLF.
  const struct {
    const char* what;
    std::string old;
    std::string text;
    std::string written;
  } cases[] = {
      {"CRLF file, LF editor", "a\r\nb\r\nc\r\n", "a\nB\nc\nd\n", "a\r\nB\r\nc\r\nd\r\n"},
      {"mixed: unchanged lines keep theirs, added get the dominant", "a\r\nb\nc\nd\n", "a\nb\nx\nc\nd\n",
       "a\r\nb\nx\nc\nd\n"},
      {"mixed: a line typed in place of a deleted one takes its ending", "a\nb\r\nc\n", "a\nB\nc\n",
       "a\nB\r\nc\n"},
      {"a tie of CRLF and LF: LF", "a\r\nb\n", "a\nb\nc\n", "a\r\nb\nc\n"},
      {"a tie with CR: CR", "a\rb\nc\r\nz", "a\nb\nc\nnew\nz", "a\rb\nc\r\nnew\rz"},
      {"an old last line without ending, a line added after it", "a\nb", "a\nb\nc", "a\nb\nc"},
      {"and the new text ending in a line break", "a\r\nb", "a\nb\nc\n", "a\r\nb\r\nc\r\n"},
      {"no endings in the old file: written as sent", "one line", "one\nline\r\n", "one\nline\r\n"},
      {"no old lines at all", "", "x\r\ny\n", "x\r\ny\n"},
      {"a line removed", "a\r\nb\r\nc\r\n", "a\nc\n", "a\r\nc\r\n"},
      {"the editor's CR endings count for nothing", "a\nb\n", "a\rb\r", "a\nb\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_with_kept_line_endings(c.old, c.text), c.written) << c.what;

  // An unchanged line keeps bytes that are not UTF-8; the editor sent them as U+FFFD.
  EXPECT_EQ(text_with_kept_line_endings("caf\xe9\r\nb\r\n", "caf\xef\xbf\xbd\nB\n"), "caf\xe9\r\nB\r\n");
}

TEST(LineEndingsTest, LargeEditsPairByPosition) {
  // 3,000 old and 2,000 new lines, different throughout: 6,000,000 pairs, over the table's limit.
  std::string old, text, expected;
  // Even lines end in LF and odd ones in CRLF, 1,500 of each. A fallback to one ending for the
  // whole file would therefore get half of the lines wrong.
  for (int i = 0; i < 3000; ++i)
    old += "old " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  // New line i is expected to take the ending of old line i, though no text matches: "new 1" gets
  // the CRLF of "old 1".
  for (int i = 0; i < 2000; ++i) {
    text += "new " + std::to_string(i) + "\n";
    expected += "new " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  }
  EXPECT_EQ(text_with_kept_line_endings(old, text), expected);
}

class FileSaveTest : public ::testing::Test {
 protected:
  // Creating sub also creates the workspace folder above it, which the tests write to without
  // making it first.
  FileSaveTest() { fs::create_directories(folder / "sub"); }

  // Without a hash there is no check against what was read, so an existing file is simply
  // replaced.
  Result<std::string> save(std::string_view path, std::string_view text,
                           std::optional<std::string_view> hash = {}) {
    return save_workspace_file(edits, workspace, path, text, hash, clock, log);
  }

  TempDir dir;
  // The members are built in this order: folder needs dir, and workspace needs folder. The
  // workspace is one level below dir so that tests can put files outside it.
  fs::path folder = dir / "ws";
  records::Workspace workspace = workspace_at(folder);
  UserEditTable edits;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
};

TEST_F(FileSaveTest, SavesThroughARenameKeepingModeAndEndings) {
  const fs::path script = folder / "run.sh";
  write_text(script, "#!/bin/sh\r\necho hi\r\n");
  // An unusual mode, so that one a new file gets by default can't pass for it.
  ASSERT_EQ(::chmod(script.c_str(), 0751), 0);
  // A second name for the old file: a save that wrote in place would change it too.
  fs::create_hard_link(script, dir / "old copy");

  auto hash = save("run.sh", "#!/bin/sh\necho hello\n", content_hash("#!/bin/sh\r\necho hi\r\n"));
  // The hash covers the bytes on disk with their CRLFs, not the LF text that was sent.
  EXPECT_THAT(hash, HasValue(content_hash("#!/bin/sh\r\necho hello\r\n")));
  EXPECT_EQ(read_text(script), "#!/bin/sh\r\necho hello\r\n");
  EXPECT_EQ(read_text(dir / "old copy"), "#!/bin/sh\r\necho hi\r\n");
  EXPECT_EQ(fs::status(script).permissions(), static_cast<fs::perms>(0751));
  // The hash it gives is the one the next save expects.
  EXPECT_THAT(save("run.sh", "#!/bin/sh\n", *hash), IsOk());
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("run.sh", "sub"));
}

TEST_F(FileSaveTest, RefusesAFileThatChangedSinceTheEditBegan) {
  write_text(folder / "a.txt", "agent wrote this\n");
  EXPECT_THAT(save("a.txt", "user text\n", content_hash("what the editor read\n")),
              FailsWith("changed-on-disk"));
  EXPECT_EQ(read_text(folder / "a.txt"), "agent wrote this\n");
  // A hash says that there was a file to read, so a missing one counts as changed and is not
  // created again.
  EXPECT_THAT(save("deleted.txt", "user text\n", content_hash("x")), FailsWith("changed-on-disk"));
  EXPECT_FALSE(fs::exists(folder / "deleted.txt"));
  // Refused saves are not recorded, so there is nothing to tell the agent.
  EXPECT_EQ(edits.user_file_changes_note(folder.string()), std::nullopt);
}

TEST_F(FileSaveTest, NewFilesLinksAndRefusals) {
  EXPECT_THAT(save("sub/new.txt", "a\r\nb"), HasValue(content_hash("a\r\nb")));
  EXPECT_EQ(read_text(folder / "sub/new.txt"), "a\r\nb");

  // A link inside the workspace is written through: the file changes, the link stays.
  fs::create_symlink("sub/new.txt", folder / "link.txt");
  EXPECT_THAT(save("link.txt", "c\nd\n"), IsOk());
  EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
  // The old text "a\r\nb" has CRLF as its only ending: c takes it from a, and d gets it as the
  // commonest.
  EXPECT_EQ(read_text(folder / "sub/new.txt"), "c\r\nd\r\n");

  write_text(dir / "outside.txt", "keep\n");
  fs::create_symlink(dir / "outside.txt", folder / "escape.txt");
  // This path has no ".." in it; only following the link shows that it leads out. The next one is
  // refused for its spelling, with another message.
  EXPECT_THAT(save("escape.txt", "x\n"), FailsWith("that path leads outside the workspace"));
  EXPECT_THAT(save("../outside.txt", "x\n"), FailsWith("paths may not leave the workspace"));
  EXPECT_EQ(read_text(dir / "outside.txt"), "keep\n");
  EXPECT_THAT(save("sub", "x\n"), FailsWith("sub is a folder"));
  EXPECT_THAT(save("no such folder/x.txt", "x\n"),
              FailsWith("save no such folder/x.txt: No such file or directory"));

  // The note gives the path as it was passed, so the link appears under its own name. The order is
  // by name, not by time: sub/new.txt was saved first. The four refused saves are absent.
  EXPECT_EQ(edits.user_file_changes_note(folder.string()),
            "[Lumo] Since your last turn the user changed files themselves in Lumo: edited link.txt; edited "
            "sub/new.txt. Keep their changes; read a file again before you change it.");
}

}  // namespace
}  // namespace lumo::workspace
