/*
 * Checks how text from outside becomes a path inside a workspace folder, and which text is
 * refused. Some refusals rest on the text alone and depend on the path style; others need real
 * folders and links, which are built in a temporary directory. The last test covers naming the
 * line endings of a text.
 */
#include "platform/WorkspacePaths.h"

#include "Matchers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::TempDir;
namespace fs = std::filesystem;

constexpr std::string_view kNeeded = "a path inside the workspace is needed";
constexpr std::string_view kLeaves = "paths may not leave the workspace";
constexpr std::string_view kWindowsName =
    "that name isn't one Windows can keep (it ends in a dot or a space)";
constexpr std::string_view kOutside = "that path leads outside the workspace";

TEST(WorkspacePathsTest, TextRefusals) {
  TempDir dir;
  // Any ".." is refused, even "a/.." which would only lead back to the workspace itself. In
  // Windows style a drive-relative or rooted path counts as leaving, and empty or "." parts fall
  // under the name rule.
  const struct {
    std::string_view text;
    PathStyle style;
    std::string_view error;
  } cases[] = {
      {"", PathStyle::Posix, kNeeded},
      {"  ", PathStyle::Posix, kNeeded},
      {"/etc/passwd", PathStyle::Posix, kNeeded},
      {"..", PathStyle::Posix, kLeaves},
      {"a/../../b", PathStyle::Posix, kLeaves},
      {"a/..", PathStyle::Posix, kLeaves},
      {"C:\\Windows", PathStyle::Windows, kNeeded},
      {"\\\\server\\share", PathStyle::Windows, kNeeded},
      {"\\rooted", PathStyle::Windows, kLeaves},
      {"C:relative", PathStyle::Windows, kLeaves},
      {"a\\..\\b", PathStyle::Windows, kLeaves},
      {"name.", PathStyle::Windows, kWindowsName},
      {"name \\x", PathStyle::Windows, kWindowsName},
      {"a//b", PathStyle::Windows, kWindowsName},
      {"a\\.\\b", PathStyle::Windows, kWindowsName},
  };
  for (const auto& c : cases)
    EXPECT_THAT(workspace_path(dir.path(), c.text, c.style), FailsWith(std::string(c.error))) << c.text;
  // The explicit length keeps the NUL and the b; built from the literal alone, the view would stop
  // after the a.
  EXPECT_THAT(workspace_path(dir.path(), std::string_view("a\0b", 3)),
              FailsWith("that name can't hold a NUL character"));
  EXPECT_THAT(workspace_path(dir / "missing", "x"), FailsWith("workspace folder: No such file or directory"));
}

TEST(WorkspacePathsTest, LinksThatLeadOutAreRefused) {
  TempDir dir;
  const fs::path ws = dir / "ws";
  fs::create_directories(ws / "src");
  // This link points at the parent of ws, so "out" alone leads outside while "out/ws" comes back
  // in.
  fs::create_directory_symlink(dir.path(), ws / "out");
  fs::create_directory_symlink(ws / "src", ws / "in");
  fs::create_symlink(dir / "nowhere", ws / "dangling");
  // Results start from the resolved workspace folder, so the expected paths must too, in case the
  // temporary directory is itself reached through a link.
  const fs::path canonical = fs::canonical(ws);

  // Neither "new" nor the file exists: missing parts at the end are allowed, so a path can be
  // asked for before it is created.
  EXPECT_EQ(workspace_path(ws, "src/new/file.txt").value(), canonical / "src/new/file.txt");
  EXPECT_EQ(workspace_path(ws, "src/").value(), canonical / "src/");
  EXPECT_EQ(workspace_path(ws, "in/x.txt").value(), canonical / "in/x.txt");
  EXPECT_EQ(workspace_path(ws, "name ending in a dot.").value(), canonical / "name ending in a dot.");
  EXPECT_THAT(workspace_path(ws, "out"), FailsWith(std::string(kOutside)));
  EXPECT_THAT(workspace_path(ws, "out/elsewhere/x"), FailsWith(std::string(kOutside)));
  // Out and back in again is inside.
  EXPECT_EQ(workspace_path(ws, "out/ws/src/x").value(), canonical / "out/ws/src/x");
  // Unlike a name that is simply absent, a link whose target is missing is an error.
  EXPECT_THAT(workspace_path(ws, "dangling"), FailsWith("dangling: No such file or directory"));

  // Here the link's target comes back, whereas workspace_path above keeps the "in" as it was
  // written.
  EXPECT_THAT(resolve_inside(canonical, ws / "in"), lumo::testing::HasValue(canonical / "src"));
  EXPECT_THAT(resolve_inside(canonical, ws / "out"), FailsWith(std::string(kOutside)));
}

TEST(WorkspacePathsTest, LineEndingKinds) {
  // A CR followed by LF is one CRLF break, not two kinds. Two different breaks give "mixed", and
  // text without a break, empty text included, gives "none".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\nb\n", "LF"},    {"a\r\nb\r\n", "CRLF"}, {"a\rb\r", "CR"}, {"a\r\nb\n", "mixed"},
      {"a\nb\r", "mixed"}, {"no break", "none"},   {"", "none"},     {"\r\n", "CRLF"},
  };
  for (const auto& [text, kind] : cases)
    EXPECT_EQ(line_ending_kind(text), kind) << text;
}

}  // namespace
}  // namespace lumo::platform
