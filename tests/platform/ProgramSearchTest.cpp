/*
 * Runs the name checks, the list splitters, the program search and the shebang reader on fixed
 * input. The rules and path style are passed in as values, so one build tries both the Windows and
 * the POSIX behaviour. The search tests lay out files in a temporary folder, join its folders into
 * a search path and compare the path that comes back, or its absence. The splitting tests pin the
 * extension order and folder list that the Windows search tests then rely on.
 */
#include "platform/ProgramSearch.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

using lumo::testing::make_executable;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using ::testing::ElementsAre;

// Under Windows rules, a name counts when it still needs the current drive or a drive's current
// folder to be complete: "C:tools\x.exe" lacks a root and "\tools\x.exe" lacks a drive. Full drive
// paths, UNC paths and plain relative names don't count. Under POSIX rules nothing does, not even
// a name that starts with "/".
TEST(ProgramSearchTest, RootedAndDriveRelativeNames) {
  struct Case {
    const char* name;
    bool windows;
  };
  const Case cases[] = {
      {R"(C:tools\x.exe)", true},
      {"C:", true},
      {R"(\tools\x.exe)", true},
      {"/usr/local/bin/claude", true},
      {R"(\)", true},
      {"/", true},
      {R"(\\server\share\x.exe)", false},
      {R"(C:\x.exe)", false},
      {"C:/x.exe", false},
      {"claude", false},
      {R"(tools\x.exe)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_rooted_or_drive_relative(c.name, PathStyle::Windows), c.windows) << c.name;
    EXPECT_FALSE(is_rooted_or_drive_relative(c.name, PathStyle::Posix)) << c.name;
  }
}

TEST(ProgramSearchTest, ExtensionsAndPathextAndSearchPathSplitting) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  };
  // The extension starts at the last dot of the last path part, so the dot in the folder "a.b" is
  // ignored. A leading dot makes a hidden name, not an extension, while a trailing dot gives "."
  // and not nullopt.
  const Case cases[] = {{"tool.EXE", ".exe"}, {R"(C:\a.b\tool)", std::nullopt}, {".bashrc", std::nullopt},
                        {"a.b.CMD", ".cmd"},  {"/x/.hidden.Ps1", ".ps1"},       {"tool.", "."}};
  for (const auto& c : cases)
    EXPECT_EQ(lowercase_extension(c.path), c.extension) << c.path;

  // .JS is dropped as not runnable, and .cmd keeps the place of its first mention, whatever the
  // case.
  EXPECT_THAT(pathext_extensions(".JS;.CMD;.cmd;.EXE"), ElementsAre(".cmd", ".exe"));
  // A list with only blanks counts as unset and gives the four defaults, in this order.
  EXPECT_THAT(pathext_extensions(" ; ;"), ElementsAre(".com", ".exe", ".bat", ".cmd"));
  EXPECT_THAT(pathext_extensions(std::nullopt), ElementsAre(".com", ".exe", ".bat", ".cmd"));
  EXPECT_THAT(pathext_extensions(" .Bat ;.VBS"), ElementsAre(".bat"));

  // Quotes protect the ";" and are then removed. The empty entry is kept, so skipping it is left
  // to the search.
  EXPECT_THAT(split_search_path(R"(C:\a;"C:\b;c";;rel)", PathStyle::Windows),
              ElementsAre(R"(C:\a)", R"(C:\b;c)", "", "rel"));
  EXPECT_THAT(split_search_path("/a::/b:rel", PathStyle::Posix), ElementsAre("/a", "", "/b", "rel"));
}

TEST(ProgramSearchTest, WindowsRulesPreferPathextOverAScriptWithoutExtension) {
  TempDir dir;
  std::filesystem::create_directories(dir / "one");
  std::filesystem::create_directories(dir / "two");
  // Both files sit in the same folder, so the choice between them rests on the rules and not on
  // folder order.
  write_text(dir / "one" / "claude", "#!/bin/sh\necho hi\n");
  write_text(dir / "one" / "claude.cmd", "@echo off\n");
  write_text(dir / "two" / "only", "#!/bin/sh\n");
  write_text(dir / "two" / "plain", "no shebang\n");
  write_text(dir / "two" / "tool.cmd", "");
  write_text(dir / "two" / "tool.old.cmd", "");
  write_text(dir / "two" / "both.exe", "");
  write_text(dir / "two" / "both.cmd", "");
  std::filesystem::create_directories(dir / "two" / "folder.exe");
  // The relative and empty entries stand between the two real folders, which shows that neither
  // ends the search early.
  std::string path = (dir / "one").string() + ";rel;;" + (dir / "two").string();
  SearchRules rules = SearchRules::windows(std::nullopt, {});

  EXPECT_EQ(find_program("claude", path, rules), dir / "one" / "claude.cmd");
  // With no PATHEXT match, a file without extension is still taken because it starts with "#!".
  // The file "plain" differs only in lacking that.
  EXPECT_EQ(find_program("only", path, rules), dir / "two" / "only");
  EXPECT_EQ(find_program("plain", path, rules), std::nullopt);
  // ".old" is not a runnable extension, so the name is treated as having none and ".cmd" is added
  // to the whole of it.
  EXPECT_EQ(find_program("tool.old", path, rules), dir / "two" / "tool.old.cmd");
  // A name with a runnable extension is taken only as it is.
  EXPECT_EQ(find_program("tool.cmd", path, rules), dir / "two" / "tool.cmd");
  EXPECT_EQ(find_program("tool.exe", path, rules), std::nullopt);
  EXPECT_EQ(find_program("folder.exe", path, rules), std::nullopt);
  // PATHEXT decides the order.
  EXPECT_EQ(find_program("both", path, rules), dir / "two" / "both.exe");
  // The same two files give the other answer once .CMD stands before .EXE.
  EXPECT_EQ(find_program("both", path, SearchRules::windows(".CMD;.EXE", {})), dir / "two" / "both.cmd");
  // A relative folder part is never searched, not even in the search path's folders.
  std::filesystem::create_directories(dir / "two" / "tools");
  write_text(dir / "two" / "tools" / "x.exe", "");
  EXPECT_EQ(find_program("tools\\x.exe", path, rules), std::nullopt);
  // A quoted entry holding ";" is one folder; the current folder is never searched.
  std::filesystem::create_directories(dir / "semi;colon");
  write_text(dir / "semi;colon" / "quoted.exe", "");
  EXPECT_EQ(find_program("quoted", "\"" + (dir / "semi;colon").string() + "\"", rules),
            dir / "semi;colon" / "quoted.exe");
  EXPECT_EQ(find_program("quoted", ".", rules), std::nullopt);
}

TEST(ProgramSearchTest, WindowsOwnFoldersComeFirstAndPowerShellIsTheirs) {
  TempDir dir;
  std::filesystem::create_directories(dir / "System32" / "WindowsPowerShell" / "v1.0");
  std::filesystem::create_directories(dir / "path");
  write_text(dir / "System32" / "where.exe", "");
  write_text(dir / "path" / "where.exe", "");
  // A decoy: it is on the search path, yet the lookup below must not return it.
  write_text(dir / "path" / "powershell.exe", "");
  SearchRules without = SearchRules::windows(std::nullopt, {dir / "System32"});
  // Both folders hold where.exe, and the folder given to the rules wins over the search path.
  EXPECT_EQ(find_program("where", (dir / "path").string(), without), dir / "System32" / "where.exe");
  // PowerShell is never looked for on the search path.
  EXPECT_EQ(find_program("PowerShell", (dir / "path").string(), without), "powershell.exe");
  write_text(dir / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe", "");
  // The same rules object now finds the file made after it was built, so the disk is read at each
  // lookup. The name matches in any case, with an empty search path.
  EXPECT_EQ(find_program("powershell.EXE", "", without),
            dir / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
}

TEST(ProgramSearchTest, PosixRulesWantAnExecutableFileOfThatName) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  make_executable(dir / "bin" / "tool");
  write_text(dir / "bin" / "data", "not executable");
  make_executable(dir / "bin" / "tool.cmd");
  // Folders usually carry the execute bit too, so that bit alone can't tell a program from a
  // folder.
  std::filesystem::create_directories(dir / "bin" / "folder");
  std::filesystem::create_symlink(dir / "bin" / "tool", dir / "bin" / "link");
  std::string path = "rel::" + (dir / "bin").string();
  SearchRules rules = SearchRules::posix();
  EXPECT_EQ(find_program("tool", path, rules), dir / "bin" / "tool");
  // The answer is the link's own path, not its target's.
  EXPECT_EQ(find_program("link", path, rules), dir / "bin" / "link");
  EXPECT_EQ(find_program("data", path, rules), std::nullopt);
  EXPECT_EQ(find_program("folder", path, rules), std::nullopt);
  EXPECT_EQ(find_program("tool.cmd", path, rules), dir / "bin" / "tool.cmd");
  EXPECT_EQ(find_program((dir / "bin" / "tool").string(), "", rules), dir / "bin" / "tool");
  // A name with a slash is never joined to the search path, even though that folder holds "tool".
  EXPECT_EQ(find_program("./tool", (dir / "bin").string(), rules), std::nullopt);
  EXPECT_EQ(find_program("sh", "/usr/bin:/bin", rules).has_value(), true);
}

TEST(ProgramSearchTest, ShebangLines) {
  TempDir dir;
  // The carriage return must go with the line break, or it would end up in the last argument.
  write_text(dir / "env", "#!/usr/bin/env -S node --no-warnings\r\nconsole.log(1)\n");
  write_text(dir / "empty", "#!\n");
  write_text(dir / "none", "echo\n");
  write_text(dir / "short", "#");
  write_text(dir / "long", "#!" + std::string(300, 'x'));
  EXPECT_EQ(shebang_line(dir / "env"), "/usr/bin/env -S node --no-warnings");
  // An empty line after "#!" is still a shebang, so the answer is an empty string and not nullopt.
  EXPECT_EQ(shebang_line(dir / "empty"), "");
  EXPECT_EQ(shebang_line(dir / "none"), std::nullopt);
  EXPECT_EQ(shebang_line(dir / "short"), std::nullopt);
  // Only the first 256 bytes count: less the two of "#!", 254 of the 300 letters remain.
  EXPECT_EQ(shebang_line(dir / "long"), std::string(254, 'x'));
  EXPECT_EQ(shebang_line(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace lumo::platform
