/*
 * Checks how a git program and its bash are found, judged and remembered, with shell scripts and
 * empty files in temporary folders playing the installs. The path rules take a PathStyle as an
 * argument, so Windows rules run here as well. A GitLocator keeps the chosen git as a stamp of
 * path, size and modification time, saves it through a DataFolder and later compares it with the
 * file. The finders take a context with the search path, the environment and, where a test sets
 * it, a locator, which must outlive the context.
 */
#include "platform/GitDiscovery.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "platform/ProgramContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <utime.h>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::make_executable;
using lumo::testing::TempDir;
using lumo::testing::test_context;
using lumo::testing::write_text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using json = nlohmann::ordered_json;

TEST(GitDiscoveryTest, WhichGitFilesMayBeChosen) {
  struct Case {
    const char* path;
    PathStyle style;
    // Empty when the path may be chosen; otherwise the exact sentence expected.
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {R"(\\server\share\git.exe)", PathStyle::Windows,
       R"(\\server\share\git.exe is on a network share or a device path: choose a git.exe on one of this PC's own drives.)"},
      {"//?/C:/git.exe", PathStyle::Windows,
       "//?/C:/git.exe is on a network share or a device path: choose a git.exe on one of this PC's own "
       "drives."},
      {R"(Git\cmd\git.exe)", PathStyle::Windows, R"(Git\cmd\git.exe isn't a full path.)"},
      {R"(C:\Git\cmd\gitx.exe)", PathStyle::Windows, R"(C:\Git\cmd\gitx.exe isn't named git.exe.)"},
      {R"(C:\Git\cmd\GIT.EXE)", PathStyle::Windows, std::nullopt},
      {"/usr/bin/git", PathStyle::Posix, std::nullopt},
      {"bin/git", PathStyle::Posix, "bin/git isn't a full path."},
      {"/usr/bin/git.exe", PathStyle::Posix, "/usr/bin/git.exe isn't named git."},
  };
  // Windows names are compared without regard to case, so GIT.EXE passes while gitx.exe doesn't.
  // The POSIX style wants plain git and refuses git.exe.
  for (const auto& c : cases)
    EXPECT_EQ(check_git_exe_path(c.path, c.style), c.refusal) << c.path;
}

TEST(GitDiscoveryTest, InstallRoots) {
  TempDir dir;
  std::string windows = (dir / "Windows").string();
  struct Case {
    std::filesystem::path git;
    std::optional<std::filesystem::path> root;
  };
  // The root is what remains once a known program folder is taken off: Git/cmd/git.exe and
  // Git/mingw64/bin/git.exe both give Git. Below the Windows folder there is no root, whatever the
  // case of its name, but the match ends at a whole folder name, so Windows2 is still accepted.
  const Case cases[] = {
      {dir / "Git" / "cmd" / "git.exe", dir / "Git"},
      {dir / "Git" / "bin" / "git.exe", dir / "Git"},
      {dir / "Git" / "mingw64" / "bin" / "git.exe", dir / "Git"},
      {dir / "Git" / "ClangArm64" / "bin" / "git.exe", dir / "Git"},
      {dir / "msys64" / "usr" / "bin" / "git.exe", std::nullopt},
      {dir / "Git" / "libexec" / "git.exe", std::nullopt},
      {dir / "Windows" / "cmd" / "git.exe", std::nullopt},
      {dir / "WINDOWS" / "Tools" / "cmd" / "git.exe", std::nullopt},
      {dir / "Windows2" / "cmd" / "git.exe", dir / "Windows2"},
      {"/cmd/git.exe", std::nullopt},  // a drive's own cmd folder
  };
  for (const auto& c : cases)
    EXPECT_EQ(git_install_root(c.git, windows), c.root) << c.git;
}

// Makes a plain file without the execute bit, which is enough for a program under the Windows
// rules; the POSIX rules need make_executable.
void put(const std::filesystem::path& path, std::string_view text = "") {
  std::filesystem::create_directories(path.parent_path());
  write_text(path, text);
}

// A stand-in git.exe that answers --version with `version` and counts how often it was asked.
void fake_git(const std::filesystem::path& path, std::string_view version) {
  // Each run adds one "x" line to a file beside the script, named like it with .calls at the end,
  // so the number of lines is the number of runs. The version stands in single quotes and so can't
  // contain one.
  make_executable(path, "#!/bin/sh\necho x >> \"$0.calls\"\necho '" + std::string(version) + "'\n");
}

TEST(GitDiscoveryTest, GitForWindowsIsToldFromMsysAndCygwin) {
  TempDir dir;
  CaptureLogger log;
  // The version probes run the stand-in gits as real processes, on real time.
  DataFolder data(dir / "home", base::Clock::system(), log);
  GitLocator locator(data, PathStyle::Windows, base::Clock::system(), log);
  std::string windows = (dir / "Windows").string();
  // The carriage return at the end must not spoil the match.
  fake_git(dir / "Git" / "cmd" / "git.exe", "git version 2.45.1.windows.1\r");
  fake_git(dir / "msys64" / "cmd" / "git.exe", "git version 2.45.1.windows.1");
  // This git reports the same Windows version as the accepted one, so the refusal has to come from
  // its folder, which holds pacman.exe.
  put(dir / "msys64" / "usr" / "bin" / "pacman.exe");
  fake_git(dir / "Linuxy" / "cmd" / "git.exe", "git version 2.45.1");
  fake_git(dir / "Broken" / "cmd" / "git.exe", "");
  // Replaces the script just made with one that records the run and exits with 1, so the probe
  // itself fails instead of giving an unexpected version.
  make_executable(dir / "Broken" / "cmd" / "git.exe", "#!/bin/sh\necho x >> \"$0.calls\"\nexit 1\n");

  EXPECT_TRUE(locator.is_git_for_windows(dir / "Git" / "cmd" / "git.exe", windows));
  EXPECT_TRUE(locator.is_git_for_windows(dir / "Git" / "cmd" / "git.exe", windows));
  EXPECT_EQ(lumo::testing::read_text(dir / "Git" / "cmd" / "git.exe.calls"), "x\n");  // asked once
  EXPECT_FALSE(locator.is_git_for_windows(dir / "msys64" / "cmd" / "git.exe", windows));
  EXPECT_FALSE(locator.is_git_for_windows(dir / "Linuxy" / "cmd" / "git.exe", windows));
  EXPECT_FALSE(locator.is_git_for_windows(dir / "Broken" / "cmd" / "git.exe", windows));
  EXPECT_FALSE(locator.is_git_for_windows(dir / "Broken" / "cmd" / "git.exe", windows));
  EXPECT_EQ(lumo::testing::read_text(dir / "Broken" / "cmd" / "git.exe.calls"),
            "x\n");  // a failure is kept too
  EXPECT_FALSE(locator.is_git_for_windows(dir / "Missing" / "cmd" / "git.exe", windows));
}

TEST(GitDiscoveryTest, SavedSettingsThatCanNotBeChecked) {
  TempDir dir;
  make_executable(dir / "bin" / "git", "#!/bin/sh\n");
  // The stamp comes from the real file, so a case built from its values matches and a case with
  // one value altered shows what that value does.
  auto stamp = git_exe_stamp(dir / "bin" / "git", PathStyle::Posix);
  ASSERT_TRUE(stamp);
  std::string path = (dir / "bin" / "git").string();
  // The time is saved as a decimal string. The same time given as a JSON number is refused.
  std::string ms = std::to_string(stamp->modified_ms);
  std::string gone = (dir / "gone" / "git").string();
  struct Case {
    json value;
    // Three kinds of expectation: no value means the setting is accepted and equals the stamp; an
    // empty text means it is refused with the general message, of which only the start is
    // compared; other text must match in full.
    std::optional<std::string> warning;
  };
  // The first two cases show that a leading plus sign is read as part of the number, while 12x is
  // refused for its trailing letter. Well-formed settings go on to the path and the file: a size
  // one byte off is enough to report a change.
  const Case cases[] = {
      {json{{"path", path}, {"size", stamp->size}, {"modified_ms", ms}}, std::nullopt},
      {json{{"path", path}, {"size", stamp->size}, {"modified_ms", "+" + ms}}, std::nullopt},
      {json{{"path", path}, {"size", -1}, {"modified_ms", ms}},
       "the saved setting isn't one Lumo can check ({\"path\":\"" + path +
           "\",\"size\":-1,\"modified_ms\":\"" + ms + "\"})"},
      {json{{"path", path}, {"size", 1.5}, {"modified_ms", ms}}, ""},
      {json{{"path", path}, {"size", stamp->size}, {"modified_ms", stamp->modified_ms}}, ""},
      {json{{"path", path}, {"size", stamp->size}, {"modified_ms", "12x"}}, ""},
      {json::array({path}), "the saved setting isn't one Lumo can check ([\"" + path + "\"])"},
      {json{{"path", "relative/git"}, {"size", 1}, {"modified_ms", "1"}}, "relative/git isn't a full path."},
      {json{{"path", gone}, {"size", 1}, {"modified_ms", "1"}}, gone + " isn't there any more"},
      {json{{"path", path}, {"size", stamp->size + 1}, {"modified_ms", ms}},
       path + " has changed since it was chosen (its size or time)"},
  };
  for (const auto& c : cases) {
    GitSetting setting = read_git_setting(&c.value, PathStyle::Posix);
    EXPECT_TRUE(setting.present);
    if (!c.warning) {
      EXPECT_EQ(setting.stamp, stamp) << c.value.dump();
      EXPECT_FALSE(setting.warning);
    } else if (c.warning->empty()) {
      ASSERT_TRUE(setting.warning) << c.value.dump();
      EXPECT_TRUE(setting.warning->starts_with("the saved setting isn't one Lumo can check ("))
          << *setting.warning;
    } else {
      EXPECT_EQ(setting.warning, c.warning);
    }
  }
  // A JSON null and a null pointer both count as no setting at all, not as a broken one.
  json null_value = nullptr;
  EXPECT_FALSE(read_git_setting(&null_value, PathStyle::Posix).present);
  EXPECT_FALSE(read_git_setting(nullptr, PathStyle::Posix).present);
}

TEST(GitDiscoveryTest, APinnedGitIsRecheckedEveryFiveSeconds) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  DataFolder data(dir / "home", clock, log);
  make_executable(dir / "bin" / "git", "#!/bin/sh\n");
  GitLocator locator(data, PathStyle::Posix, clock, log);
  EXPECT_FALSE(locator.chosen_git_exe());  // nothing pinned: the settings are read again next time
  auto stamp = git_exe_stamp(dir / "bin" / "git", PathStyle::Posix);
  ASSERT_TRUE(stamp);
  locator.remember_git_exe(*stamp);
  // Remembering also writes the pin to the settings, which is what lets the second locator below
  // find it.
  EXPECT_EQ(data.read_config()["git_path"]["modified_ms"], std::to_string(stamp->modified_ms));

  // A fresh locator (a restart) loads the pin from the settings.
  GitLocator restarted(data, PathStyle::Posix, clock, log);
  EXPECT_EQ(restarted.chosen_git_exe(), dir / "bin" / "git");
  // The installer replaces it; within 5 seconds the old answer stands.
  write_text(dir / "bin" / "git", "#!/bin/sh\n# a newer one\n");
  // The new script has 24 bytes instead of 10, so the change shows in the size even if both writes
  // fall in the same millisecond. The clock then goes to 4999 ms, where the old answer still
  // holds, and to 5000 ms, where the file is looked at again: the limit itself counts as expired.
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(restarted.chosen_git_exe(), dir / "bin" / "git");
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(restarted.chosen_git_exe());
  // This recheck gives a shorter text than reading the saved setting does, which adds "(its size
  // or time)".
  std::string warning = (dir / "bin" / "git").string() + " has changed since it was chosen";
  EXPECT_EQ(restarted.chosen_git_warning(), warning);
  // Both locators share this log, and it must hold exactly one line: asking for the warning after
  // the failed check adds none.
  EXPECT_THAT(log.lines(), ElementsAre("[lumo] git: the chosen git is ignored: " + warning));

  // A broken setting is reported when loaded.
  ASSERT_TRUE(data.write_config_value("git_path", json{{"path", "x"}}).has_value());
  GitLocator broken(data, PathStyle::Posix, clock, log);
  EXPECT_FALSE(broken.chosen_git_exe());
  EXPECT_EQ(broken.chosen_git_warning(), "the saved setting isn't one Lumo can check ({\"path\":\"x\"})");
}

TEST(GitDiscoveryTest, FindingGitAndBashHere) {
  TempDir dir;
  make_executable(dir / "path" / "git", "#!/bin/sh\n");
  make_executable(dir / "login" / "git", "#!/bin/sh\n");
  make_executable(dir / "login" / "bash", "#!/bin/sh\n");
  // This file supplies a second PATH, which is used for what the context's own search path doesn't
  // have.
  write_text(dir / "environment", "PATH=\"" + (dir / "login").string() + ":/nonexistent\"\n");
  auto context =
      test_context(SearchRules::posix(), (dir / "path").string(), {}, std::nullopt, dir / "environment");
  // Both folders hold a git and the search path wins. Only the login folder holds a bash, so that
  // one comes from the environment file.
  EXPECT_EQ(find_git_exe(context), dir / "path" / "git");
  EXPECT_EQ(find_git_bash(context), dir / "login" / "bash");
  // With nothing on the search path, git too falls back to the login folder.
  context.search_path = "/nonexistent";
  EXPECT_EQ(find_git_exe(context), dir / "login" / "git");

  // CLAUDE_CODE_GIT_BASH_PATH wins when it names a file, and is passed over when it doesn't.
  make_executable(dir / "custom" / "bash", "#!/bin/sh\n");
  context.env = EnvVars::of({{"CLAUDE_CODE_GIT_BASH_PATH", (dir / "custom" / "bash").string()}});
  EXPECT_EQ(find_git_bash(context), dir / "custom" / "bash");
  context.env = EnvVars::of({{"CLAUDE_CODE_GIT_BASH_PATH", (dir / "missing" / "bash").string()}});
  EXPECT_EQ(find_git_bash(context), dir / "login" / "bash");
  EXPECT_FALSE(git_bash_path_env(EnvVars::of({{"CLAUDE_CODE_GIT_BASH_PATH", ""}})));
}

TEST(GitDiscoveryTest, FindingGitForWindows) {
  TempDir dir;
  CaptureLogger log;
  // The version probes run the stand-in gits as real processes, on real time.
  DataFolder data(dir / "home", base::Clock::system(), log);
  GitLocator locator(data, PathStyle::Windows, base::Clock::system(), log);
  fake_git(dir / "Program Files" / "Git" / "cmd" / "git.exe", "git version 2.45.1.windows.1");
  put(dir / "Program Files" / "Git" / "bin" / "bash.exe");
  auto context =
      test_context(SearchRules::windows(std::nullopt, {}), "",
                   {{"ProgramFiles", (dir / "Program Files").string()}, {"SystemRoot", "C:\\Windows"}});
  // The context holds a plain pointer and doesn't own the locator; declared later, it is also
  // destroyed first.
  context.git = &locator;
  EXPECT_EQ(find_git_exe(context), dir / "Program Files" / "Git" / "cmd" / "git.exe");
  EXPECT_EQ(find_git_bash(context), dir / "Program Files" / "Git" / "bin" / "bash.exe");
  // A relative ProgramFiles gives no folder to search, so the result can't depend on the current
  // folder.
  EXPECT_THAT(git_for_windows_folders(EnvVars::of({{"ProgramFiles", "relative"}})), IsEmpty());

  // Only CLAUDE_CODE_GIT_BASH_PATH points at an install: its own git is found through it.
  TempDir other;
  fake_git(other / "PortableGit" / "cmd" / "git.exe", "git version 2.45.1.windows.1");
  put(other / "PortableGit" / "usr" / "bin" / "bash.exe");
  // The variable names PortableGit/usr/bin/bash.exe, and the git expected is
  // PortableGit/cmd/git.exe: the search has to go from the bash up to the install folder and down
  // again.
  auto portable = test_context(
      SearchRules::windows(std::nullopt, {}), "",
      {{"CLAUDE_CODE_GIT_BASH_PATH", (other / "PortableGit" / "usr" / "bin" / "bash.exe").string()}});
  portable.git = &locator;
  EXPECT_EQ(find_git_exe(portable), other / "PortableGit" / "cmd" / "git.exe");
}

TEST(GitDiscoveryTest, ProgramsOfAnInstallFolder) {
  TempDir dir;
  put(dir / "Git" / "bin" / "bash.exe");
  std::filesystem::create_directories(dir / "Git" / "cmd" / "git.exe");  // a folder, not the program
  put(dir / "Full" / "cmd" / "git.exe");
  EXPECT_EQ(git_exe_in_install(dir / "Git", PathStyle::Windows), std::nullopt);
  EXPECT_EQ(bash_exe_in_install(dir / "Git", PathStyle::Windows), dir / "Git" / "bin" / "bash.exe");
  EXPECT_EQ(git_exe_in_install(dir / "Full", PathStyle::Windows), dir / "Full" / "cmd" / "git.exe");
  EXPECT_EQ(bash_exe_in_install(dir / "Full", PathStyle::Windows), std::nullopt);

  // A relative folder answers nothing, even when the current folder holds that program.
  const std::filesystem::path was = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back after the loop. The checks
  // between use EXPECT, which carries on after a failure and so still reaches that line.
  std::filesystem::current_path(dir.path());
  // "\Full" starts at a root but names no drive, so under the Windows rules it isn't a full path
  // either.
  for (const char* folder : {"Full", "\\Full", "./Full"})
    EXPECT_EQ(git_exe_in_install(folder, PathStyle::Windows), std::nullopt) << folder;
  std::filesystem::current_path(was);

  // Elsewhere an install keeps both in "bin", and only runnable files count.
  make_executable(dir / "opt" / "bin" / "git", "#!/bin/sh\n");
  write_text(dir / "opt" / "bin" / "bash", "not runnable");
  EXPECT_EQ(git_exe_in_install(dir / "opt", PathStyle::Posix), dir / "opt" / "bin" / "git");
  EXPECT_EQ(bash_exe_in_install(dir / "opt", PathStyle::Posix), std::nullopt);
  EXPECT_EQ(git_exe_in_install("opt", PathStyle::Posix), std::nullopt);
}

TEST(GitDiscoveryTest, BashBesideThePinnedGit) {
  TempDir dir;
  CaptureLogger log;
  DataFolder data(dir / "home", base::Clock::system(), log);
  GitLocator locator(data, PathStyle::Posix, base::Clock::system(), log);
  make_executable(dir / "opt" / "git" / "bin" / "git", "#!/bin/sh\n");
  make_executable(dir / "opt" / "git" / "bin" / "bash", "#!/bin/sh\n");
  locator.remember_git_exe(*git_exe_stamp(dir / "opt" / "git" / "bin" / "git", PathStyle::Posix));
  // The search path names a folder that was never made, so the git found comes from the pin, and
  // the bash from the folder beside it.
  auto context = test_context(SearchRules::posix(), (dir / "empty").string(), {});
  context.git = &locator;
  EXPECT_EQ(find_git_exe(context), dir / "opt" / "git" / "bin" / "git");
  EXPECT_EQ(find_git_bash(context), dir / "opt" / "git" / "bin" / "bash");
}

TEST(GitDiscoveryTest, RootBinDirs) {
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

}  // namespace
}  // namespace lumo::platform
