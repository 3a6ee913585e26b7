#include "platform/PathHelpers.h"

#include "CaptureLogger.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace lumo::platform {
namespace {

using lumo::testing::TempDir;
using ::testing::ElementsAre;

TEST(PathHelpersTest, PathsMissing) {
  TempDir dir;
  lumo::testing::write_text(dir / "file", "x");
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  const std::string file = (dir / "file").string();
  const std::string gone = (dir / "gone").string();
  const std::string dangling = (dir / "dangling").string();
  const std::string under_file = (dir / "file" / "x").string();  // its metadata cannot be read
  EXPECT_THAT(paths_missing({gone, file, (dir / "folder").string(), dangling, (dir / "link").string(),
                             under_file, gone, ""}),
              ElementsAre(gone, dangling, under_file, gone, ""));
  EXPECT_TRUE(paths_missing({}).empty());
}

TEST(PathHelpersTest, NormalizePathEntry) {
  // Stands in for the environment: %APPDATA% and %HOME% are known, with a trailing backslash on one.
  ExpandEnvFn expand = [](std::string_view text) {
    std::string out(text);
    for (auto [name, value] :
         {std::pair{"%APPDATA%", R"(C:\Users\u\AppData\Roaming\)"}, std::pair{"%HOME%", "C:/Users/u"}}) {
      for (std::size_t at; (at = out.find(name)) != std::string::npos;)
        out.replace(at, strlen(name), value);
    }
    return out;
  };
  struct Case {
    const char* entry;
    const char* expected;
  };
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

TEST(PathHelpersTest, RootBinDirs) {
  struct Case {
    const char* folder;
    const char* root;
    bool expected;
  };
  const Case cases[] = {
      {R"(C:\Program Files\Git\bin)", R"(C:\Program Files\Git)", true},
      {R"(C:\Program Files\Git\usr\bin)", R"(C:\Program Files\Git)", true},
      {R"(C:\Program Files\Git\usr\bin)", R"(c:\program files\git)", false},  // byte for byte
      {R"(C:\Program Files\Git\Usr\Bin)", R"(C:\Program Files\Git)", false},
      {R"(C:\Program Files\Git\cmd)", R"(C:\Program Files\Git)", false},
      {R"(C:\Program Files\Git\bin\)", R"(C:\Program Files\Git)", false},
      {R"(C:\Program Files\Gitbin)", R"(C:\Program Files\Git)", false},
      {R"(C:\Program Files\Git)", R"(C:\Program Files\Git)", false},
      {R"(C:\Program Files\Git\mingw64\bin)", R"(C:\Program Files\Git)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_root_bin_dir(c.folder, c.root), c.expected) << c.folder << " " << c.root;
}

TEST(PathHelpersTest, NpmNames) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"claude-code", true},  {"~tilde", true},  {"-dash", true},   {"a.b_c~d-1", true}, {"9lives", true},
      {".dot", false},        {"_under", false}, {"Upper", false},  {"a b", false},      {"", false},
      {"caf\xC3\xA9", false}, {"a/b", false},    {"@scope", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_npm_name(c.text), c.expected) << c.text;
}

// The notice is once per process, so this is the only test that may call it.
TEST(PathHelpersTest, GitBashNoticeOncePerProcess) {
  lumo::testing::CaptureLogger logger;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { git_bash_missing_notice(logger); });
  for (auto& t : threads)
    t.join();
  git_bash_missing_notice(logger);
  EXPECT_THAT(logger.lines(),
              ElementsAre("[lumo] Git Bash isn't installed (Git for Windows): shell scripts run in "
                          "cmd.exe, which may not understand them"));
}

}  // namespace
}  // namespace lumo::platform
