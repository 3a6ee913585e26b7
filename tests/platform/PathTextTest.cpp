/*
 * Runs tables of paths through the text helpers and compares exact results. Where separators and
 * case depend on the system, the PathStyle is an argument, so Windows rules are tested on plain
 * strings without a Windows host. The containment and prefix tables follow the compare keys on
 * case, separators and trailing slashes. The loops print the input on a mismatch, as one loop
 * covers many cases.
 */
#include "platform/PathText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace lumo::platform {
namespace {

constexpr PathStyle kWin = PathStyle::Windows;
constexpr PathStyle kPosix = PathStyle::Posix;

// A prefix with the UNC marker gives way to two backslashes, so the result is a share path again,
// while a bare one is just dropped. Text without a prefix comes back unchanged.
TEST(PathTextTest, StripsVerbatimPrefixes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {R"(\\?\UNC\server\share\x)", R"(\\server\share\x)"},
      {R"(\\?\C:\Work)", R"(C:\Work)"},
      {R"(\\?\unc\server)", R"(unc\server)"},  // the UNC marker is matched as bytes, upper case only
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(C:\Work)", R"(C:\Work)"},
      {"/home/u", "/home/u"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_verbatim_prefix(c.input), c.expected) << c.input;
}

// Trailing separators are skipped before the name is taken. Roots, the empty path and a final ..
// have no name and give an empty string, which callers must expect. An invalid UTF-8 byte comes
// out as U+FFFD.
TEST(PathTextTest, LastComponent) {
  struct Case {
    const char* path;
    PathStyle style;
    const char* name;
  };
  const Case cases[] = {
      {"/work/api/", PathStyle::Posix, "api"},      {"/work/api", PathStyle::Posix, "api"},
      {"/", PathStyle::Posix, ""},                  {"/work/..", PathStyle::Posix, ""},
      {"", PathStyle::Posix, ""},                   {"/a/b\xff", PathStyle::Posix, "b\xEF\xBF\xBD"},
      {"C:\\src\\shop", PathStyle::Windows, "shop"}, {"C:\\src\\shop", PathStyle::Posix, "C:\\src\\shop"},
      {"C:\\", PathStyle::Windows, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(path_last_component(c.path, c.style), c.name) << c.path;
}

TEST(PathTextTest, CompareKeys) {
  struct Case {
    std::string input;
    PathStyle style;
    std::string expected;
  };
  const Case cases[] = {
      {R"(\\?\C:\Work\App\\)", kWin, "c:/work/app"},
      {R"(\\?\UNC\Srv\Share)", kWin, "//srv/share"},
      {"C:/ÄBC/", kWin, "c:/Äbc"},  // only A to Z are lower-cased
      {"C:/", kWin, "c:"},
      {"/Home/U//", kPosix, "/Home/U"},
      {R"(/home/a\b\)", kPosix, R"(/home/a\b\)"},  // a backslash is a name character here
      {"/", kPosix, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_compare_key(c.input, c.style), c.expected) << c.input;
}

// Unlike a compare key, this one keeps the separators as written and lower-cases beyond ASCII (Ä
// becomes ä), so the two kinds of key must not be compared with each other.
TEST(PathTextTest, ProgramFolderKeys) {
  EXPECT_EQ(program_folder_key(R"(C:\Program Files\)"), R"(c:\program files)");
  EXPECT_EQ(program_folder_key("C:/Windows//"), "c:/windows");
  EXPECT_EQ(program_folder_key(R"(\)"), "");
  EXPECT_EQ(program_folder_key("/Opt/ÄPP/"), "/opt/äpp");
}

// A folder counts as within itself, and a match must end at a component boundary: App2 starts with
// App but lies outside it. The POSIX root has an empty compare key and must still contain /etc.
TEST(PathTextTest, IsWithin) {
  struct Case {
    std::string path;
    std::string folder;
    PathStyle style;
    bool expected;
  };
  const Case cases[] = {
      {"C:/Work/App/src", R"(c:\work\app\)", kWin, true},
      {R"(C:\Work\App2)", R"(C:\Work\App)", kWin, false},
      {R"(C:\Work\App)", R"(C:\Work\App)", kWin, true},
      {R"(\\?\C:\Work\App\x)", "c:/work/app", kWin, true},
      {R"(C:\Work)", R"(C:\Work\App)", kWin, false},
      {"/home/u/proj/src", "/home/u/proj/", kPosix, true},
      {"/home/u/proj", "/home/u/proj", kPosix, true},
      {"/home/u/project", "/home/u/proj", kPosix, false},
      {"/Home/U/proj", "/home/u", kPosix, false},
      {R"(/home/u\x)", "/home/u", kPosix, false},
      {"/etc", "/", kPosix, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_is_within(c.path, c.folder, c.style), c.expected) << c.path << " in " << c.folder;
  }
}

TEST(PathTextTest, IsWithinTakesNativePathsAndComparesCaseSensitivelyHere) {
  using std::filesystem::path;
  EXPECT_TRUE(path_is_within(path("/home/u/proj/src"), path("/home/u/proj/")));
  EXPECT_FALSE(path_is_within(path("/home/u/proj2"), path("/home/u/proj")));
  EXPECT_FALSE(path_is_within(path("/Home/u/proj"), path("/home/u")));
}

TEST(PathTextTest, UnderPrefix) {
  struct Case {
    std::string path;
    std::string folder;
    PathStyle style;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"(C:\a\b\c.txt)", "c:/a/", kWin, R"(b\c.txt)"},
      {R"(C:\a)", R"(C:\a)", kWin, std::nullopt},
      {R"(C:\ab)", R"(C:\a)", kWin, std::nullopt},
      {R"(C:\a\)", R"(C:\a)", kWin, ""},
      {R"(C:\A/B\c)", R"(c:\a\\)", kWin, R"(B\c)"},
      {R"(C:\x)", R"(C:\)", kWin, "x"},
      {"/a/b/c.txt", "/a/", kPosix, "b/c.txt"},
      {"/A/b", "/a", kPosix, std::nullopt},
      {R"(/a\b)", "/a", kPosix, std::nullopt},
      {R"(/a\/b)", R"(/a\)", kPosix, "b"},
      {"/etc/x", "/", kPosix, "etc/x"},
      {"/a", "/a/b", kPosix, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_under_prefix(c.path, c.folder, c.style), c.expected) << c.path << " under " << c.folder;
  }
}

TEST(PathTextTest, OrdinaryFormOfVerbatimPaths) {
  // "\\?\C:\" is 7 units; with a 200-unit name, a separator and 52 more the path is 260 units.
  const std::string at_limit = R"(\\?\C:\)" + std::string(200, 'a') + "\\" + std::string(52, 'b');
  // Characters beyond U+FFFF take two UTF-16 units: 26 of them and 0 more reach the same limit.
  std::string emoji_at_limit = R"(\\?\C:\)" + std::string(200, 'a') + "\\";
  // Each of these takes four bytes in UTF-8, so the path is 312 bytes long but 260 units: a limit
  // counted in bytes would wrongly keep the prefix.
  for (int i = 0; i < 26; ++i)
    emoji_at_limit += "\U0001F600";
  struct Case {
    std::string input;
    std::string expected;
  };
  // The prefix goes only where the shorter text still names the same file. Dot components,
  // trailing dots or spaces and empty components keep it, as Windows would rewrite them in an
  // ordinary path. For device names the last extension and then trailing dots and spaces are cut
  // before comparing: aux..txt leaves aux and is kept, nul.tar.gz leaves nul.tar and is shortened.
  const Case cases[] = {
      {R"(\\?\C:\Work\App\src)", R"(C:\Work\App\src)"},
      {R"(\\?\d:\x.y.txt)", R"(d:\x.y.txt)"},
      {R"(\\?\C:\)", R"(C:\)"},
      {R"(\\?\UNC\server\share\dir)", R"(\\server\share\dir)"},
      {R"(\\?\UNC\server\share\nul)", R"(\\?\UNC\server\share\nul)"},
      {R"(\\?\C:\Work\..\x)", R"(\\?\C:\Work\..\x)"},
      {R"(\\?\C:\Work\.\x)", R"(\\?\C:\Work\.\x)"},
      {R"(\\?\C:\Work\dir.)", R"(\\?\C:\Work\dir.)"},
      {R"(\\?\C:\Work\dir )", R"(\\?\C:\Work\dir )"},
      {R"(\\?\C:\Work\)", R"(\\?\C:\Work\)"},
      {R"(\\?\C:\a\\b)", R"(\\?\C:\a\\b)"},
      {R"(\\?\C:\Work\nul.txt)", R"(\\?\C:\Work\nul.txt)"},
      {R"(\\?\C:\Work\COM1)", R"(\\?\C:\Work\COM1)"},
      {R"(\\?\C:\Work\Lpt9.log)", R"(\\?\C:\Work\Lpt9.log)"},
      {R"(\\?\C:\Work\con .txt)", R"(\\?\C:\Work\con .txt)"},
      {R"(\\?\C:\Work\aux..txt)", R"(\\?\C:\Work\aux..txt)"},
      {R"(\\?\C:\Work\COM0)", R"(C:\Work\COM0)"},
      {R"(\\?\C:\Work\COM10)", R"(C:\Work\COM10)"},
      {R"(\\?\C:\Work\nul.tar.gz)", R"(C:\Work\nul.tar.gz)"},
      {R"(\\?\C:\Work\.nul)", R"(C:\Work\.nul)"},
      {R"(\\?\C:\Work\console)", R"(C:\Work\console)"},
      {R"(\\?\C:\a:b)", R"(\\?\C:\a:b)"},
      {R"(\\?\C:\a/b)", R"(\\?\C:\a/b)"},
      {R"(\\?\C:\a?)", R"(\\?\C:\a?)"},
      {"\\\\?\\C:\\a\tb", "\\\\?\\C:\\a\tb"},
      {"\\\\?\\C:\\bad\xff", "\\\\?\\C:\\bad\xff"},
      {at_limit, at_limit.substr(4)},
      {at_limit + "b", at_limit + "b"},
      {emoji_at_limit, emoji_at_limit.substr(4)},
      {emoji_at_limit + "b", emoji_at_limit + "b"},
      {R"(\\?\C:)", R"(\\?\C:)"},
      {R"(\\?\1:\x)", R"(\\?\1:\x)"},
      {R"(\\?\Volume{0e2d}\x)", R"(\\?\Volume{0e2d}\x)"},
      {R"(C:\Work\nul)", R"(C:\Work\nul)"},
      {"/home/u", "/home/u"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows_ordinary_form(c.input), c.expected) << c.input;
}

TEST(PathTextTest, NormalizePathEntry) {
  // Stands in for the environment: %APPDATA% and %HOME% are known, with a trailing backslash on one.
  ExpandEnvFn expand = [](std::string_view text) {
    std::string out(text);
    for (auto [name, value] :
         {std::pair{"%APPDATA%", R"(C:\Users\u\AppData\Roaming\)"}, std::pair{"%HOME%", "C:/Users/u"}}) {
      // The search restarts at the front after each replacement, so it ends only because no value
      // contains its own variable name.
      for (std::size_t at; (at = out.find(name)) != std::string::npos;)
        out.replace(at, strlen(name), value);
    }
    return out;
  };
  struct Case {
    const char* entry;
    const char* expected;
  };
  // Trimming has to repeat: the first entry has spaces outside and inside its quotes. Separators
  // are settled after expansion, since %HOME% brings forward slashes and %APPDATA% a trailing
  // backslash. Unknown variables stay as text.
  const Case cases[] = {
      {R"(  " C:/Program Files/Git/cmd/ "  )", R"(C:\Program Files\Git\cmd)"},
      {R"(""C:\Tools\\"")", R"(C:\Tools)"},
      {R"(%APPDATA%)", R"(C:\Users\u\AppData\Roaming)"},
      {R"(%HOME%/bin/)", R"(C:\Users\u\bin)"},
      {R"(%UNKNOWN%\x)", R"(%UNKNOWN%\x)"},
      {"\t\u00A0C:\\a\u2003", R"(C:\a)"},  // Unicode white space counts
      {R"(\\)", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_path_entry(c.entry, expand), c.expected) << c.entry;
}

}  // namespace
}  // namespace lumo::platform
