/*
 * Pins down which repository-relative paths a write may use, and how a refusal or a failed file
 * operation is worded. The checks widen step by step: a single name, then a whole path made of
 * such names, then a path whose folders on disk may be links. An accepted path comes back joined
 * to the top folder as it was given, while a refused one comes back as an error that quotes it.
 * The last test covers errors from the system, which are reworded for the user but keep their kind
 * and code.
 */
#include "snapshot/RepoPaths.h"

#include "Matchers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumo::snapshot {
namespace {

namespace fs = std::filesystem;
using testing::FailsWith;
using testing::HasValue;

// Refused names come first, then near misses that must stay usable. A device name counts in any
// case and with any extension, even with a space before the dot ("aux .txt"), and a superscript
// digit counts as a digit. It must be the whole stem, though: "com10" and "nul_x" pass. Likewise
// "git~12" is refused but "git~1a" isn't.
TEST(RepoPaths, ComponentRule) {
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {
      {"Con.txt", true}, {"NUL", true}, {"Lpt9.log", true}, {"COM\u00b2", true}, {"lpt\u00b9.txt", true},
      {"com0", true}, {"CONOUT$", true}, {"conin$.x", true}, {"aux .txt", true}, {"prn", true},
      {"", true}, {".", true}, {"..", true}, {".GIT", true}, {"GIT~1", true}, {"git~12", true},
      {"a:b", true}, {"a*b", true}, {"a?b", true}, {"a\"b", true}, {"a<b", true}, {"a>b", true},
      {"a|b", true}, {"a\\b", true}, {"a\tb", true}, {"a\x7f", true}, {"a\u0085b", true}, {"b.", true},
      {"b ", true}, {"\xff", true},
      {"com10", false}, {"aux1", false}, {"conin", false}, {"nul_x", false}, {"con_x", false},
      {".git.txt", false}, {"git~1a", false}, {".gitignore", false}, {"com\u00b2x", false},
      {"caf\u00e9", false}, {" lead", false}, {"a b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_refused_component(c.name), c.refused) << '"' << c.name << '"';
}

// One bad component refuses the whole path. A doubled, leading or trailing slash leaves an empty
// component, which is refused like "..", and so is the empty path.
TEST(RepoPaths, RefusedPathsNameTheWholePath) {
  testing::TempDir dir;
  for (const char* rel : {"docs/.GIT/config", "GIT~1/hooks", "a//b", "a/b.", "a/b ", "a/:b", "/a", "a/", "../a",
                          "a/../../b", "", "nul/x"})
    EXPECT_THAT(check_writable_repo_path(dir.path(), rel),
                FailsWith(std::string(rel) + ": not a path Lumo will write in a repo"));
  // Neither "a" nor "b" exists here: a path needn't be on disk to be accepted.
  EXPECT_THAT(check_writable_repo_path(dir.path(), "a/b/c.txt"), HasValue(dir.path() / "a" / "b" / "c.txt"));
}

// A link planted in the work tree never leads a write out of it: every path below it is refused,
// naming the highest link; the link itself may be moved aside.
TEST(RepoPaths, PathsUnderALinkAreRefused) {
  testing::TempDir dir;
  const fs::path top = dir / "top";
  fs::create_directories(top / "real");
  fs::create_directories(dir / "outside" / "y");
  // The three links differ in where they lead: "out" leaves the top folder, "a" stays inside it,
  // and "real/b" leads back to the folder it stands in.
  fs::create_symlink(dir / "outside", top / "out");
  fs::create_symlink("real", top / "a");
  fs::create_symlink("../real", top / "real" / "b");
  const std::string tail = " Remove the link itself (what it points to isn't touched), then try again";
  EXPECT_THAT(check_writable_repo_path(top, "out/x.txt"),
              FailsWith("out is a link or junction, and out/x.txt is under it." + tail));
  EXPECT_THAT(check_writable_repo_path(top, "out/y/z"), FailsWith("out is a link or junction, and out/y/z is under it." + tail));
  // Two links lie on this path, "a" and then "b" behind it, and the higher one is named. That "a"
  // stays inside the top folder doesn't excuse it.
  EXPECT_THAT(check_writable_repo_path(top, "a/b/c"), FailsWith("a is a link or junction, and a/b/c is under it." + tail));
  EXPECT_THAT(check_writable_repo_path(top, "real/b/c"),
              FailsWith("real/b is a link or junction, and real/b/c is under it." + tail));
  // The path returned is the link's own, not that of the folder it points to.
  EXPECT_THAT(check_writable_repo_path(top, "out"), HasValue(top / "out"));
  EXPECT_THAT(check_writable_repo_path(top, "new/deeper/file"), HasValue(top / "new" / "deeper" / "file"));
}

// A top folder reached through a link (a repository opened through a linked folder) is fine.
TEST(RepoPaths, TopReachedThroughALinkIsAccepted) {
  testing::TempDir dir;
  fs::create_directories(dir / "real" / "sub");
  fs::create_symlink(dir / "real", dir / "via");
  // Only what lies below the top folder is checked for links, and the result keeps "via" instead
  // of resolving it to "real".
  EXPECT_THAT(check_writable_repo_path(dir / "via", "sub/f"), HasValue(dir / "via" / "sub" / "f"));
}

// EACCES and EBUSY get the advice to close the other program; ENOSPC, which closing a program
// wouldn't cure, gets just the path in front of the cause.
TEST(RepoPaths, FileErrorTexts) {
  struct Case {
    int err;
    std::string expected;
  } cases[] = {
      {EACCES, "a/b is open in another program, or the system won't let Lumo change it (rename x failed: Permission "
               "denied). Close it and try again"},
      {EBUSY, "a/b is open in another program, or the system won't let Lumo change it (rename x failed: Device or "
              "resource busy). Close it and try again"},
      {ENOSPC, "a/b: rename x failed: No space left on device"},
  };
  for (const auto& c : cases) {
    const Error cause = Error::from_errno("rename", "x", c.err);
    const Error error = file_error("a/b", cause);
    EXPECT_EQ(error.message(), c.expected);
    // Kind and code must survive the rewording, so that a caller can still tell errors apart
    // without reading the text.
    EXPECT_EQ(error.kind(), cause.kind());
    EXPECT_EQ(error.os_code(), c.err);
  }
}

}  // namespace
}  // namespace lumo::snapshot
