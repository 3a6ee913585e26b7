/*
 * Checks what keeps file access inside a workspace, along with line ending detection and the file
 * list. A path first passes a check on its text alone, which depends on the path style, and is
 * then resolved on disk, where links decide whether it still lies inside. The file list comes from
 * git, or from a walk of the folder where git finds no repository. The disk tests build up files
 * and links as they go, so later expectations rely on earlier steps.
 */
#include "workspace/WorkspacePaths.h"

#include "Matchers.h"
#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace lumo::workspace {
namespace {

using platform::PathStyle;
using testing::FailsWith;
using testing::HasValue;
using testing::IsOk;
using testing::write_text;
namespace fs = std::filesystem;

// The tests match these messages in full, so they also show which check refused a path when
// several could.
constexpr const char* kNeedsInside = "a path inside the workspace is needed";
constexpr const char* kMayNotLeave = "paths may not leave the workspace";
constexpr const char* kBadName = "that name isn't one Windows can keep (it ends in a dot or a space)";
constexpr const char* kNul = "that name can't hold a NUL character";
constexpr const char* kOutside = "that path leads outside the workspace";

class WorkspacePathsTest : public testing::WorkspaceTest {};

TEST(WorkspaceRelativePath, TextChecksInOrder) {
  // The style is given with each case, so Windows rules are tested on any platform.
  struct Case {
    std::string text;
    PathStyle style;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"", PathStyle::Posix, kNeedsInside},
      {"  ", PathStyle::Windows, kNeedsInside},
      {"/etc/passwd", PathStyle::Posix, kNeedsInside},
      {"C:\\x", PathStyle::Windows, kNeedsInside},
      {"C:/x", PathStyle::Windows, kNeedsInside},
      {"\\\\server\\share", PathStyle::Windows, kNeedsInside},
      {std::string("a\0b", 3), PathStyle::Posix, kNul},
      {"\\x", PathStyle::Windows, kMayNotLeave},
      {"C:x", PathStyle::Windows, kMayNotLeave},
      {"a/../../b", PathStyle::Posix, kMayNotLeave},
      {"a/..", PathStyle::Posix, kMayNotLeave},
      {"a\\..\\b", PathStyle::Windows, kMayNotLeave},
      {"..", PathStyle::Posix, kMayNotLeave},
      {"a//b", PathStyle::Windows, kBadName},
      {"./a", PathStyle::Windows, kBadName},
      {"a\\.\\b", PathStyle::Windows, kBadName},
      {"a/b.", PathStyle::Windows, kBadName},
      {"a /b", PathStyle::Windows, kBadName},
      {"name \\x", PathStyle::Windows, kBadName},
      {"...", PathStyle::Windows, kBadName},
      {"src/main.cpp", PathStyle::Posix, nullptr},
      {"src/", PathStyle::Posix, nullptr},
      {"src\\", PathStyle::Windows, nullptr},
      {"src\\main.cpp", PathStyle::Windows, nullptr},
      {"a\\..\\b", PathStyle::Posix, nullptr},  // one name with backslashes on Linux
      {".hidden/x", PathStyle::Posix, nullptr},
      // Names Windows can't keep are ordinary names on Linux.
      {"a//b", PathStyle::Posix, nullptr},
      {"./a", PathStyle::Posix, nullptr},
      {"a/b.", PathStyle::Posix, nullptr},
      {"a /b", PathStyle::Posix, nullptr},
      {"...", PathStyle::Posix, nullptr},
  };
  // On Windows "C:\x" is absolute, while "\x" and "C:x" are neither absolute nor plainly relative
  // and get the other message. A ".." part is refused wherever it stands, even in "a/..", which
  // would end at the workspace itself. An empty or "." part is a bad name on Windows, but one
  // trailing separator is accepted.
  for (const Case& c : cases) {
    if (c.error)
      EXPECT_THAT(check_workspace_relative_path(c.text, c.style), FailsWith(c.error)) << c.text;
    else
      EXPECT_THAT(check_workspace_relative_path(c.text, c.style), IsOk()) << c.text;
  }
}

TEST_F(WorkspacePathsTest, PathsStayInsideTheWorkspace) {
  // Results start from the resolved workspace folder, so the expected paths have to as well, in
  // case a link lies on the way to it.
  const fs::path real = fs::canonical(repo);
  EXPECT_THAT(workspace_path(repo, "README"), HasValue(real / "README"));
  // A new name in an existing folder, and a trailing separator kept.
  EXPECT_THAT(workspace_path(repo, "new/deeper/file.txt"), HasValue(real / "new/deeper/file.txt"));
  EXPECT_THAT(workspace_path(repo, "src/"), HasValue(real / "src/"));
  // Links: one inside the workspace that leads out is refused, whatever lies beyond it.
  fs::create_directory_symlink(home, repo / "out");
  EXPECT_THAT(workspace_path(repo, "out"), FailsWith(kOutside));
  // The last part doesn't exist yet; the link before it already leads outside, and that decides.
  EXPECT_THAT(workspace_path(repo, "out/new.txt"), FailsWith(kOutside));
  fs::create_directory_symlink(repo / ".git", repo / "inside");
  // The path comes back as it was asked for, with the link's name in it and not ".git".
  EXPECT_THAT(workspace_path(repo, "inside/HEAD"), HasValue(real / "inside/HEAD"));
  // Out and back in again is inside.
  fs::create_directory_symlink(projects, repo / "up");
  // The link leads to the parent folder and "app" leads back into the workspace. Where the path
  // ends up counts, not the way there.
  EXPECT_THAT(workspace_path(repo, "up/app/new.txt"), HasValue(real / "up/app/new.txt"));
  EXPECT_THAT(workspace_path(repo, "name ending in a dot."), HasValue(real / "name ending in a dot."));
  // A dangling link can't be resolved: its own error.
  fs::create_symlink(repo / "nowhere", repo / "dangling");
  EXPECT_THAT(workspace_path(repo, "dangling"), FailsWith("dangling: No such file or directory"));
  EXPECT_THAT(workspace_path(projects / "missing", "a"),
              FailsWith("workspace folder: No such file or directory"));
  // Names a file that is in the workspace, but the text check refuses ".." before anything is
  // looked up on disk.
  EXPECT_THAT(workspace_path(repo, "../app/README"), FailsWith(kMayNotLeave));
  EXPECT_THAT(workspace_path(repo, "a/b.", PathStyle::Windows), FailsWith(kBadName));

  // What already exists, resolved again: a link to a file inside gives that file.
  fs::create_symlink(repo / "README", repo / "readme link");
  // Unlike workspace_path, this gives the link's target, so "readme link" becomes "README".
  EXPECT_THAT(resolve_inside(real, repo / "readme link"), HasValue(real / "README"));
  EXPECT_THAT(resolve_inside(real, repo / "out"), FailsWith(kOutside));
  EXPECT_THAT(resolve_inside(real, repo / "dangling"), FailsWith("No such file or directory"));
}

TEST(LineEndingKind, Kinds) {
  const std::map<std::string, std::string> cases = {
      {"a\nb\n", "LF"},     {"a\r\nb\r\n", "CRLF"}, {"a\rb\r", "CR"},     {"a\r\nb\n", "mixed"},
      {"a\nb\r", "mixed"},  {"a\r\nb\r", "mixed"},  {"no break", "none"}, {"", "none"},
      {"last\r\n", "CRLF"}, {"\r\n", "CRLF"},       {"\r", "CR"},         {"\n\r\n", "mixed"},
  };
  // "\r\n" counts as one break, not as a CR and an LF. So "\n\r\n" holds an LF and a CRLF and is
  // mixed, while a lone "\r\n" is CRLF.
  for (const auto& [text, kind] : cases)
    EXPECT_EQ(line_ending_kind(text), kind) << text;
}

TEST_F(WorkspacePathsTest, FileListFromGitOrAWalk) {
  for (const fs::path& sub : {repo / "src", repo / "web" / "node_modules" / "pkg", projects / "plain" / "sub",
                              projects / "plain" / "build", projects / "plain" / "x" / "target"})
    fs::create_directories(sub);
  write_text(repo / ".gitignore", "*.log\n");
  write_text(repo / "src" / "main.cpp", "x");
  write_text(repo / "debug.log", "x");
  write_text(repo / "web" / "node_modules" / "pkg" / "index.js", "x");
  // A plain file, committed with the rest, is still left out of the list because of its name.
  write_text(repo / "dist", "a file called dist\n");
  write_text(repo / "untracked b.txt", "x");
  write_text(repo / "é.txt", "x");
  testing::commit_all(repo, "more");
  // Written after the commit, so it is untracked and shows that such files are listed, while the
  // ignored debug.log isn't.
  write_text(repo / "new.txt", "x");
  // Sorted by bytes: the dot, then capitals, then small letters, then "é". That last name must
  // arrive as it is, though git by default quotes such names in its output.
  const std::vector<std::string> listed = {".gitignore",   "README",          "new.txt",
                                           "src/main.cpp", "untracked b.txt", "é.txt"};
  EXPECT_EQ(workspace_file_list(git, repo), listed);

  // Without a repository: a walk that follows no link and lists no ".git" file.
  const fs::path plain = projects / "plain";
  write_text(plain / "a.txt", "x");
  write_text(plain / "sub" / "b.txt", "x");
  write_text(plain / "sub" / ".git", "gitdir: elsewhere\n");
  write_text(plain / "build" / "out.o", "x");
  // The skipped folder lies one level down, so names like "target" and "build" are passed over at
  // any depth the walk reaches, not just at the top.
  write_text(plain / "x" / "target" / "t", "x");
  // Following this link would add the repository's files to the list. The link to a.txt below
  // isn't listed either, although its target is.
  fs::create_directory_symlink(repo, plain / "link");
  fs::create_symlink(plain / "a.txt", plain / "file-link");
  // Git finds no repository there: the walk lists the files.
  EXPECT_EQ(workspace_file_list(git, plain), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
}

}  // namespace
}  // namespace lumo::workspace
