/*
 * Checks what a file's change and its preview show: a base side read from git and a current side
 * read from the disk or from a later commit. The fixture commits one set of files and remembers
 * that commit as an early checkpoint; the tests then edit the disk, at times commit again, and
 * compare. Plain diffs take HEAD as the base, since the root workspace is used, while checkpoint
 * diffs name their commits. Size, binary content, links and line endings each alter which members
 * of the result are filled. The last test covers the splitting of text into lines and their
 * endings.
 */
#include "workspace/FilePreviews.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"
#include "base/Base64.h"
#include "workspace/FileText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace lumo::workspace {
namespace {

using lumo::testing::commit_all;
using lumo::testing::FailsWith;
using lumo::testing::fixture_git;
using lumo::testing::rev_parse;
using lumo::testing::workspace_at;
using lumo::testing::write_text;
namespace fs = std::filesystem;

class FilePreviewsTest : public lumo::testing::RepoTest {
 protected:
  FilePreviewsTest() {
    write_text(repo / "notes.txt", "one\ntwo\n");
    write_text(repo / "gone.txt", "was here\n");
    write_text(repo / "lf.txt", "a\nb\n");
    // The NUL is the 8,193rd byte, at offset 8192. Having it in the commit gives
    // SizeAndBinaryBounds a base side that git's reading calls binary.
    write_text(repo / "late nul.txt", std::string(8192, 'x') + std::string(1, '\0'));
    // The extension is in capitals on purpose, as the preview must recognise it regardless of
    // case. The content is 8 bytes long, the size ImagePreviews expects.
    write_text(repo / "pic.PNG", "\x89PNG old");
    fs::create_directories(repo / "sub");
    write_text(repo / "sub" / "inner.txt", "in\n");
    commit_all(repo, "first");
    first = rev_parse(repo);
    // Made after the commit, so the link is untracked at first. It leads to the temporary folder
    // outside the workspace, which the tests of refused paths rely on.
    fs::create_directory_symlink(dir.path(), repo / "out");
  }

  // Compares HEAD with the disk, so a test has only to write a file, without staging or committing
  // it, to see a change.
  Result<FileChange> diff(std::string_view path) {
    return workspace_file_diff(git, workspace_at(repo), path, clock);
  }

  std::string first;
};

TEST_F(FilePreviewsTest, DiffsAgainstTheBaseVersion) {
  write_text(repo / "notes.txt", "one\ntwo\nthree\n");
  write_text(repo / "new.txt", "fresh\n");
  fs::remove(repo / "gone.txt");

  // The members are path, base, current, hash, binary, too_large and eol_change. The hash belongs
  // to the current side, which is why the deleted file below has none.
  EXPECT_THAT(diff("notes.txt"), lumo::testing::HasValue(FileChange{
                                     "notes.txt", "one\ntwo\n", "one\ntwo\nthree\n",
                                     content_hash("one\ntwo\nthree\n"), false, false, std::nullopt}));
  EXPECT_THAT(diff("new.txt"),
              lumo::testing::HasValue(FileChange{"new.txt", std::nullopt, "fresh\n", content_hash("fresh\n"),
                                                 false, false, std::nullopt}));
  EXPECT_THAT(diff("gone.txt"),
              lumo::testing::HasValue(FileChange{"gone.txt", "was here\n", std::nullopt, std::nullopt, false,
                                                 false, std::nullopt}));
  // The members left out take their defaults, and an absent side is written as null, which keeps
  // it apart from an empty file's "".
  EXPECT_EQ(
      file_change_json(FileChange{"gone.txt", "was here\n"}),
      R"({"path":"gone.txt","base":"was here\n","current":null,"hash":null,"binary":false,"too_large":false,"eol_change":null})");
}

// A name git could read as a pattern of paths ("*", "?", "[") is a file's name all the same: a
// new one has no base version, a committed one its own.
TEST_F(FilePreviewsTest, ANameThatLooksLikeAPatternIsTheFilesName) {
  write_text(repo / "kept [1]*.txt", "old\n");
  commit_all(repo, "kept");
  write_text(repo / "kept [1]*.txt", "new\n");
  for (const std::string name : {"[br]*.txt", "what?.txt", "sub/*"}) {
    write_text(repo / name, "fresh\n");
    ASSIGN_OR_FAIL(FileChange change, diff(name));
    EXPECT_EQ(change.base, std::nullopt) << name;
    EXPECT_EQ(change.current, "fresh\n") << name;
  }
  ASSIGN_OR_FAIL(FileChange kept, diff("kept [1]*.txt"));
  EXPECT_EQ(kept.base, "old\n");
}

// git keeps a link as the name it points at: the file on disk side of a link is that name too,
// never the bytes of the file it leads to, so a link moved to another file, a link become a file
// and a file become a link each show what changed.
TEST_F(FilePreviewsTest, ALinkIsTheNameItPointsAt) {
  fs::create_symlink("notes.txt", repo / "moved link");
  fs::create_symlink("notes.txt", repo / "link now a file");
  commit_all(repo, "links");
  // Holds the links as first committed. The checkpoint diffs in the loop start from here and, with
  // no end commit, read their current side from the disk.
  const std::string at_links = rev_parse(repo);
  fs::remove(repo / "moved link");
  fs::create_symlink("sub/inner.txt", repo / "moved link");
  fs::remove(repo / "link now a file");
  write_text(repo / "link now a file", "plain\n");
  fs::remove(repo / "lf.txt");
  fs::create_symlink("notes.txt", repo / "lf.txt");
  fs::create_symlink("sub/inner.txt", repo / "new link");
  // Links that can't be followed are read as links all the same.
  fs::create_symlink("missing.txt", repo / "dangling");
  // A link to itself: following it fails, so the right answer can come only from reading the link.
  fs::create_symlink("loop", repo / "loop");
  // A temporary folder of its own, so the target lies outside the workspace. The diff may show the
  // target's path but not the text behind it.
  const lumo::testing::TempDir outside;
  write_text(outside / "secret.txt", "not the workspace's\n");
  fs::create_symlink(outside / "secret.txt", repo / "out link");
  // Here base is what HEAD holds and current what the disk holds. For "lf.txt", a file that became
  // a link, these are the old text "a\nb\n" and the name "notes.txt".
  struct Case {
    std::string path;
    std::optional<std::string> base;
    std::string current;
  };
  const Case cases[] = {{"moved link", "notes.txt", "sub/inner.txt"},
                        {"link now a file", "notes.txt", "plain\n"},
                        {"lf.txt", "a\nb\n", "notes.txt"},
                        {"new link", std::nullopt, "sub/inner.txt"},
                        {"dangling", std::nullopt, "missing.txt"},
                        {"loop", std::nullopt, "loop"},
                        {"out link", std::nullopt, (outside / "secret.txt").string()}};
  IsSnapshotCommit is_snapshot = [](const fs::path&, std::string_view) { return true; };
  for (const Case& c : cases) {
    ASSIGN_OR_FAIL(FileChange change, diff(c.path));
    EXPECT_EQ(change.base, c.base) << c.path;
    EXPECT_EQ(change.current, c.current) << c.path;
    // The hash is taken over the link's target name too, so it agrees with the text shown as
    // current.
    EXPECT_EQ(change.hash, content_hash(c.current)) << c.path;
    // A turn's diff to the disk reads the disk side the same way.
    ASSIGN_OR_FAIL(FileChange turn, file_diff_at_checkpoint(git, workspace_at(repo), c.path, at_links,
                                                            std::nullopt, clock, is_snapshot));
    EXPECT_EQ(turn.current, c.current) << c.path;
  }
}

TEST_F(FilePreviewsTest, SizeAndBinaryBounds) {
  write_text(repo / "exact.txt", std::string(kTextSideLimit, 'a'));
  // The limit is inclusive: a file of exactly kTextSideLimit bytes is shown in full, and one more
  // byte leaves just the too_large mark, without even a hash.
  write_text(repo / "over.txt", std::string(kTextSideLimit + 1, 'a'));
  ASSIGN_OR_FAIL(FileChange exact, diff("exact.txt"));
  EXPECT_FALSE(exact.too_large);
  EXPECT_EQ(exact.current->size(), kTextSideLimit);
  EXPECT_THAT(diff("over.txt"), lumo::testing::HasValue(FileChange{"over.txt", std::nullopt, std::nullopt,
                                                                   std::nullopt, false, true, std::nullopt}));

  std::string early = "ab" + std::string(1, '\0') + "cd";
  write_text(repo / "early nul.txt", early);
  // Unlike a file that is too large, a binary one keeps its hash, so a later change to it can
  // still be noticed.
  EXPECT_THAT(diff("early nul.txt"),
              lumo::testing::HasValue(FileChange{"early nul.txt", std::nullopt, std::nullopt,
                                                 content_hash(early), true, false, std::nullopt}));
  // A NUL past the first 8,192 bytes: text on disk, binary from git.
  write_text(repo / "late nul.txt", std::string(8192, 'y') + std::string(1, '\0'));
  ASSIGN_OR_FAIL(FileChange late, diff("late nul.txt"));
  // One binary side marks the whole change and both texts are dropped, even though the disk side
  // alone would have passed as text.
  EXPECT_TRUE(late.binary);
  EXPECT_FALSE(late.base || late.current);
  EXPECT_TRUE(late.hash);
}

TEST_F(FilePreviewsTest, LineEndingNotes) {
  write_text(repo / "lf.txt", "a\r\nb\r\n");
  ASSIGN_OR_FAIL(FileChange crlf, diff("lf.txt"));
  EXPECT_EQ(crlf.eol_change, "Line endings changed (LF \u2192 CRLF)");

  // Git's own line-ending settings make the two the same to git once it has taken the file in:
  // no note.
  fixture_git(repo, {"config", "core.autocrlf", "true"});
  // The setting alone changes nothing, as the index still holds what was recorded before the file
  // was rewritten.
  ASSIGN_OR_FAIL(FileChange not_yet, diff("lf.txt"));
  EXPECT_EQ(not_yet.eol_change, "Line endings changed (LF \u2192 CRLF)");
  // With core.autocrlf on, adding the file stores it with LF, so the staged content equals the
  // committed one and git sees no change. The disk keeps its CRLF, as current shows.
  fixture_git(repo, {"add", "lf.txt"});
  ASSIGN_OR_FAIL(FileChange converted, diff("lf.txt"));
  EXPECT_EQ(converted.eol_change, std::nullopt);
  EXPECT_EQ(converted.current, "a\r\nb\r\n");

  // Only the final newline is missing. Both texts use LF, so naming the endings would read "LF →
  // LF"; the note leaves them out.
  EXPECT_EQ(line_ending_note("a\nb\n", "a\nb"), "Line endings changed");
  // A line's text differs here, so this is an ordinary edit and gets no note.
  EXPECT_EQ(line_ending_note("a\nb\n", "a\nc\n"), std::nullopt);
  EXPECT_EQ(line_ending_note("a\r\nb\n", "a\nb\n"), "Line endings changed (mixed \u2192 LF)");
  EXPECT_EQ(line_ending_note("same", "same"), std::nullopt);
}

TEST_F(FilePreviewsTest, RefusalsOfFoldersAndPathsOutside) {
  EXPECT_THAT(diff("sub"), FailsWith("sub is a folder"));
  // A link to a folder outside is a link like any other; what lies through it is refused.
  ASSIGN_OR_FAIL(FileChange link, diff("out"));
  EXPECT_EQ(link.current, dir.path().string());
  // The text of this path stays inside the workspace; it is the link in the middle that leads out,
  // so the folders on the way have to be resolved as well.
  EXPECT_THAT(diff("out/elsewhere.txt"), FailsWith("that path leads outside the workspace"));
  // Refused for its ".." alone, even though the path comes back to a file within the workspace.
  EXPECT_THAT(diff("../repo/notes.txt"), FailsWith("paths may not leave the workspace"));
  EXPECT_THAT(diff(""), FailsWith("a path inside the workspace is needed"));
  // Opening a named pipe for reading normally blocks until something writes to it, so the kind of
  // file has to be settled before any read.
  ASSERT_EQ(::mkfifo((repo / "pipe").c_str(), 0600), 0);
  EXPECT_THAT(diff("pipe"), FailsWith("pipe isn't a regular file"));
}

TEST_F(FilePreviewsTest, DiffsAtCheckpoints) {
  // The same two lines as in the first commit but with CRLF, so the two commits differ in nothing
  // except line endings.
  write_text(repo / "notes.txt", "one\r\ntwo\r\n");
  commit_all(repo, "second");
  std::string second = rev_parse(repo);
  write_text(repo / "notes.txt", "three\n");

  // Captured by reference: the test flips this flag between calls to change what the predicate
  // answers for the same commits.
  bool snapshots = false;
  IsSnapshotCommit is_snapshot = [&](const fs::path&, std::string_view) { return snapshots; };
  auto at = [&](std::string_view since, std::optional<std::string_view> until) {
    return file_diff_at_checkpoint(git, workspace_at(repo), "notes.txt", since, until, clock, is_snapshot);
  };
  ASSIGN_OR_FAIL(FileChange to_disk, at(first, std::nullopt));
  EXPECT_EQ(to_disk.base, "one\ntwo\n");
  EXPECT_EQ(to_disk.current, "three\n");
  EXPECT_EQ(to_disk.hash, content_hash("three\n"));

  // Seven characters of a hash are enough to name a checkpoint. With both sides taken from commits
  // the hash stays empty, since it describes a file on disk.
  ASSIGN_OR_FAIL(FileChange between, at(first.substr(0, 7), second));
  EXPECT_EQ(between.current, "one\r\ntwo\r\n");
  EXPECT_EQ(between.hash, std::nullopt);
  EXPECT_EQ(between.eol_change, std::nullopt);  // not exact snapshots
  snapshots = true;
  ASSIGN_OR_FAIL(FileChange exact, at(first, second));
  // The commits are the same as before and only the predicate's answer changed. A line-ending note
  // between commits needs that answer to be true.
  EXPECT_EQ(exact.eol_change, "Line endings changed (LF \u2192 CRLF)");

  // "abcdef" is one character short of the seven accepted above, and the next two contain
  // characters that aren't hex digits. "--output=x" has the form of a command-line option and must
  // be refused before git could take it for one.
  for (std::string_view bad : {"abcdef", "abcdefg-", "ghijklm", "--output=x", ""})
    EXPECT_THAT(at(bad, std::nullopt), FailsWith("not a checkpoint")) << bad;
  // A path the commit doesn't hold is a successful answer with no content, not an error.
  EXPECT_THAT(checkpoint_file_contents(git, repo, first, "missing.txt"),
              lumo::testing::HasValue(std::nullopt));

  write_text(repo / "big.txt", std::string(kTextSideLimit + 1, 'b'));
  commit_all(repo, "big");
  std::string big = rev_parse(repo);
  // Too large on disk: the mark; too large at the earlier checkpoint: the error.
  ASSIGN_OR_FAIL(FileChange disk_big, file_diff_at_checkpoint(git, workspace_at(repo), "big.txt", first,
                                                              std::nullopt, clock, is_snapshot));
  EXPECT_TRUE(disk_big.too_large);
  EXPECT_FALSE(disk_big.current);
  // Small on disk and at HEAD again, so the checkpoint named by big is the one oversized version
  // left in the calls below.
  write_text(repo / "big.txt", "small again\n");
  commit_all(repo, "small again");
  EXPECT_THAT(
      file_diff_at_checkpoint(git, workspace_at(repo), "big.txt", big, std::nullopt, clock, is_snapshot),
      FailsWith("too large"));
  // The same commit as the later side gives the mark and no error: only the starting side's size
  // makes the call fail.
  ASSIGN_OR_FAIL(FileChange later_big,
                 file_diff_at_checkpoint(git, workspace_at(repo), "big.txt", first, big, clock, is_snapshot));
  EXPECT_TRUE(later_big.too_large);
  EXPECT_FALSE(later_big.current);
}

TEST_F(FilePreviewsTest, ACheckpointDiffToDiskLeavesTheBaseVersionOut) {
  // The base version (HEAD for the root workspace) is binary, then too large; neither is one of
  // the two sides compared, so neither marks the change.
  IsSnapshotCommit is_snapshot = [](const fs::path&, std::string_view) { return false; };
  // The explicit length of 7 is needed, as a string built from the bare literal would end at the
  // NUL and hold just "bin".
  for (const std::string& base_text : {std::string("bin\0ary", 7), std::string(kTextSideLimit + 1, 'x')}) {
    write_text(repo / "notes.txt", base_text);
    commit_all(repo, "base version");
    write_text(repo / "notes.txt", "on disk\n");
    ASSIGN_OR_FAIL(FileChange change, file_diff_at_checkpoint(git, workspace_at(repo), "notes.txt", first,
                                                              std::nullopt, clock, is_snapshot));
    EXPECT_FALSE(change.binary);
    EXPECT_FALSE(change.too_large);
    // This is the text at the first checkpoint, which shows that the base side came from there and
    // not from HEAD.
    EXPECT_EQ(change.base, "one\ntwo\n");
    EXPECT_EQ(change.current, "on disk\n");
  }
}

TEST_F(FilePreviewsTest, ImagePreviews) {
  write_text(repo / "pic.PNG", "\x89PNG new");
  // Without the last two arguments "before" reads HEAD and "after" reads the disk.
  auto preview = [&](std::string_view path, std::string_view side, std::optional<std::string_view> since = {},
                     std::optional<std::string_view> until = {}) {
    return read_workspace_file_preview(git, workspace_at(repo), path, side, since, until, clock);
  };
  // The members are the data URL, the size in bytes, the hash and the too_large flag. The size
  // counts the raw file, not its longer base64 form.
  EXPECT_THAT(preview("pic.PNG", "after"), lumo::testing::HasValue(FilePreview{
                                               "data:image/png;base64," + base::base64_encode("\x89PNG new"),
                                               8, content_hash("\x89PNG new"), false}));
  EXPECT_THAT(preview("pic.PNG", "before"), lumo::testing::HasValue(FilePreview{
                                                "data:image/png;base64," + base::base64_encode("\x89PNG old"),
                                                8, content_hash("\x89PNG old"), false}));
  // A missing file gives an empty preview on either side, so an image that was just added or
  // deleted needs no special handling by the caller.
  EXPECT_THAT(preview("missing.jpg", "after"), lumo::testing::HasValue(FilePreview{}));
  EXPECT_THAT(preview("missing.jpg", "before"), lumo::testing::HasValue(FilePreview{}));
  EXPECT_EQ(preview_mime_type("a/b.JPG"), "image/jpeg");
  EXPECT_EQ(preview_mime_type("doc.pdf"), "application/pdf");
  // A name that is nothing but a dot and letters has no extension, so it isn't taken for an image.
  EXPECT_THAT(preview(".png", "after"), FailsWith("not a file Lumo previews"));
  EXPECT_THAT(preview("notes.txt", "after"), FailsWith("not a file Lumo previews"));
  EXPECT_THAT(preview("pic.PNG", "Before"), FailsWith("side is after or before"));
  // The checkpoint is checked even though the "after" side would be read from the disk here.
  EXPECT_THAT(preview("pic.PNG", "after", "xyz"), FailsWith("not a checkpoint"));
  EXPECT_THAT(preview("out/pic.png", "after"), FailsWith("that path leads outside the workspace"));

  // Over 15 MiB, on disk and at a revision: the size only.
  write_text(repo / "huge.png", std::string(kPreviewLimit + 1, '\0'));
  EXPECT_THAT(preview("huge.png", "after"),
              lumo::testing::HasValue(FilePreview{std::nullopt, kPreviewLimit + 1, std::nullopt, true}));
  commit_all(repo, "huge");
  std::string huge = rev_parse(repo);
  // With an end commit, "after" is read from that commit. The file is past the limit there as
  // well, so the size is reported without the content or a hash.
  EXPECT_THAT(preview("huge.png", "after", first, huge),
              lumo::testing::HasValue(FilePreview{std::nullopt, kPreviewLimit + 1, std::nullopt, true}));
  EXPECT_EQ(file_preview_json(FilePreview{}), R"({"url":null,"bytes":0,"hash":null,"too_large":false})");
}

TEST(FileTextTest, LinesKeepTheirEndings) {
  // Three kinds of ending in one text: "a" ends in CRLF, "b" in LF, "c" in a lone CR, and "d" has
  // none. Here a lone CR does end a line, unlike in untracked_line_count.
  auto lines = split_lines_keep_eol("a\r\nb\nc\rd");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "a");
  EXPECT_EQ(lines[0].ending, "\r\n");
  EXPECT_EQ(lines[2].ending, "\r");
  EXPECT_EQ(lines[3].text, "d");
  EXPECT_EQ(lines[3].ending, "");
  EXPECT_TRUE(split_lines_keep_eol("").empty());
  // A final newline belongs to the line before it and starts no empty line after it.
  EXPECT_EQ(split_lines_keep_eol("x\n").size(), 1u);
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c14");
}

}  // namespace
}  // namespace lumo::workspace
