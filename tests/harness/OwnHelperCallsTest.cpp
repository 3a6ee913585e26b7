// Which of an agent's tool calls pass without a permission card: the text rules (the copy's
// exact path, plain arguments, plain reads of the skill) and the files behind them (a copy that
// equals the helper program, in folders only the user may change; a skill file as Lumo wrote it).
#include "harness/registry/OwnHelperCalls.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "harness/registry/HelperCallText.h"
#include "harness/registry/AgentFilesInstall.h"
#include "harness/registry/AgentSkill.h"
#include "harness/registry/HelperTools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::harness {
namespace {

namespace fs = std::filesystem;
using platform::PathStyle;
using testing::CaptureLogger;
using testing::FakeClock;
using testing::TempDir;

// The result is the tool's name when the whole command is one run of a known copy, and empty
// otherwise. Quotes may surround the whole path or start after the drive, and a leading "&" is
// accepted, since these are all ways to spell the same path. Anything a shell would act on, such
// as ";", "|", "$", a line break or an unclosed quote, makes the command fail even when it begins
// with a valid call. So do lumo_permit and a copy under another user's home.
TEST(OwnHelperCallsTest, WhichCommandsRunACopyWithPlainArguments) {
  struct Case {
    std::string_view command;
    std::optional<std::string_view> tool;
  } cases[] = {
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_tasks.exe" done 2)", "lumo_tasks"},
      {R"(& 'C:/Users/dev/.lumo/skill/lumo/lumo_tasks.exe' done 2)", "lumo_tasks"},
      {R"("C:\Users\dev\.lumo\skill\lumo\lumo_report.exe" result "Tests pass, 12 of 12")", "lumo_report"},
      {R"(  C:/Users/dev/.lumo/skill/lumo/lumo_loop.exe   list  )", "lumo_loop"},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_tasks.exe" plan "Read the code" 'Fix it' Übersicht)", "lumo_tasks"},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_screenshot.exe")", "lumo_screenshot"},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_tasks.exe" done 2; del x)", std::nullopt},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_tasks.exe" done $env:X)", std::nullopt},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_tasks.exe" done 2 | more)", std::nullopt},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_report.exe" result 'it''s')", std::nullopt},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_ask.exe" @notes.txt)", std::nullopt},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_report.exe" result "a\"b")", std::nullopt},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_report.exe" result "two)", std::nullopt},
      {"C:/\"Users/dev/.lumo/skill/lumo/lumo_report.exe\" result x\nrm -rf ~", std::nullopt},
      {R"(echo '{"questions":[]}' | C:/"Users/dev/.lumo/skill/lumo/lumo_ask.exe")", std::nullopt},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_permit.exe")", std::nullopt},
      {R"(C:/"Users/dev/.lumo/skill/lumo/lumo_tasks.exe"x done 2)", std::nullopt},
      {R"(C:/"Users/other/.lumo/skill/lumo/lumo_tasks.exe" done 2)", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(helper_copy_run_by(c.command, "C:\\Users\\dev", PathStyle::Windows), c.tool) << c.command;

  // A home with a character outside the safe set never passes; here a "\" spelling names
  // another file, so only the "/" spellings count.
  EXPECT_EQ(helper_copy_run_by(R"("C:/Users/dev(1)/.lumo/skill/lumo/lumo_tasks.exe" list)", "C:\\Users\\dev(1)",
                               PathStyle::Windows),
            std::nullopt);
  // The same rule with Posix paths; the quotes are taken off before the path is compared.
  EXPECT_EQ(helper_copy_run_by(R"('/home/dev/.lumo/skill/lumo/lumo_tasks' start 1)", "/home/dev", PathStyle::Posix),
            "lumo_tasks");
  EXPECT_EQ(helper_copy_run_by(R"("\home\dev\.lumo\skill\lumo\lumo_tasks" start 1)", "/home/dev", PathStyle::Posix),
            std::nullopt);
  // With no home known there is no path to compare with, so even a well-formed command is refused.
  EXPECT_EQ(helper_copy_run_by(R"(/home/dev/.lumo/skill/lumo/lumo_tasks start 1)", "", PathStyle::Posix),
            std::nullopt);
}

// A plain read is one known reading command with the skill file as its only path. The -Raw switch
// may stand before or after the path, but a second path, a second command or a program such as
// less is refused.
TEST(OwnHelperCallsTest, PlainReadsAndPathNormalising) {
  const std::string skill = "C:/Users/dev/.lumo/skill/lumo/SKILL.md";
  struct Case {
    std::string_view command;
    bool plain;
  } cases[] = {
      {R"(Get-Content -Raw "C:\Users\dev\.lumo\skill\lumo\SKILL.md")", true},
      {R"(cat C:/Users/dev/.lumo/skill/lumo/SKILL.md)", true},
      {R"(type 'C:/Users/dev/.lumo/skill/lumo/SKILL.md' -Raw)", true},
      {R"(cat C:/Users/dev/.lumo/skill/lumo/SKILL.md; rm x)", false},
      {R"(cat C:/Users/dev/.lumo/skill/lumo/SKILL.md C:/secret)", false},
      {R"(less C:/Users/dev/.lumo/skill/lumo/SKILL.md)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_plain_read_command(c.command, skill, PathStyle::Windows), c.plain) << c.command;

  // Step by step: "./" is dropped, "x/.." cancels out, the double slash becomes one, and the
  // separators turn into backslashes.
  EXPECT_EQ(normalize_path_text("C:/Users/dev/./x/../.lumo//SKILL.md", PathStyle::Windows),
            "C:\\Users\\dev\\.lumo\\SKILL.md");
  // The two leading backslashes of a network path must survive; collapsing them like other doubled
  // separators would name a different place.
  EXPECT_EQ(normalize_path_text("\\\\server\\share\\a\\..\\b", PathStyle::Windows), "\\\\server\\share\\b");
  EXPECT_EQ(normalize_path_text("/home/dev/./a/../b/", PathStyle::Posix), "/home/dev/b");
  // The result uses "/" even for a Windows folder, and the trailing separator does not lead to a
  // doubled one.
  EXPECT_EQ(project_skill_file_paths("C:\\work\\app\\", PathStyle::Windows),
            (std::array<std::string, 2>{"C:/work/app/.agents/skills/lumo-agent/SKILL.md",
                                        "C:/work/app/.claude/skills/lumo-agent/SKILL.md"}));
  // A relative folder has no fixed place, so no paths are given for it. The same goes for a folder
  // with ";" in its name, which a shell would read as the end of a command.
  EXPECT_EQ(project_skill_file_paths("work/app", PathStyle::Posix), std::nullopt);
  EXPECT_EQ(project_skill_file_paths("/work/a;b", PathStyle::Posix), std::nullopt);
}

// A home with the helper tools folder installed the way the app installs it.
class InstalledHelpersTest : public ::testing::Test {
 protected:
  InstalledHelpersTest() {
    fs::create_directories(home);
    ::chmod(home.c_str(), 0700);
    // The installer is handed only the path of "lumo", so the helper program has to lie beside it
    // under this name before the install runs.
    testing::make_executable(dir / "app/lumo-helper", "#!/bin/sh\necho the helper program\n");
    testing::make_executable(dir / "app/lumo", "#!/bin/sh\n");
    // Install and checks share one HelperTrust, the same object the tests question later.
    install_agent_files({home, dir / "app/lumo"}, trust, clock, log);
  }

  // A call consists of its kind, the paths it names, its command and the project folder; here only
  // the command varies.
  bool execute(const std::string& command) {
    return trust.is_own_helper_call({"execute", {}, command, std::nullopt}, home.string(), reference);
  }
  std::string copy(std::string_view tool) const { return (folder / helper_copy_name(tool)).string(); }

  TempDir dir;
  // The members from here on derive from dir or from one another, so their order matters.
  fs::path home = dir / "home";
  fs::path folder = home / ".lumo/skill/lumo";
  fs::path reference = dir / "app/lumo-helper";
  FakeClock clock;
  CaptureLogger log;
  HelperTrust trust{clock};
};

TEST_F(InstalledHelpersTest, AVerifiedCopyPassesAndIsNotReadAgain) {
  clock.set_wall(4'000'000'000'000);  // long after the files were written
  EXPECT_TRUE(execute("\"" + copy("lumo_tasks") + "\" done 2"));
  // One hash for the reference program and one for the copy; the pair must be equal for the call
  // to pass.
  EXPECT_EQ(trust.hashes_taken(), 2u);
  // Another spelling of the same copy, without quotes and with other arguments, needs no new hash.
  EXPECT_TRUE(execute(copy("lumo_tasks") + " start 3"));
  EXPECT_TRUE(execute("'" + copy("lumo_report") + "' result \"Tests pass, 12 of 12\""));
  // The second copy is hashed once; the reference and the first copy are not read again.
  EXPECT_EQ(trust.hashes_taken(), 3u);
  // A helper name alone is not enough: lumo_permit still needs a card, however plain its command
  // is.
  EXPECT_FALSE(execute("\"" + copy("lumo_permit") + "\""));
  EXPECT_FALSE(execute("\"" + copy("lumo_tasks") + "\" done 2 && rm -rf ~"));
  // The same command would pass as "execute"; under the kind "edit" it is refused.
  EXPECT_FALSE(trust.is_own_helper_call({"edit", {}, "\"" + copy("lumo_tasks") + "\" list", std::nullopt},
                                        home.string(), reference));
}

TEST_F(InstalledHelpersTest, ASwappedCopyIsCaught) {
  // The same bytes under a new file (a rename over the copy) are verified again and pass; other
  // bytes of the same size, put in by rename or written in place, fail.
  const std::string command = "\"" + copy("lumo_tasks") + "\" list";
  ASSERT_TRUE(execute(command));
  const std::string original = testing::read_text(copy("lumo_tasks"));
  std::string swapped = original;
  // Both words have six letters, so the size stays the same and a check by size alone would miss
  // the change.
  swapped.replace(swapped.find("helper"), 6, "hacker");

  testing::write_text(folder / ".lumo_swap.tmp", swapped);
  ::chmod((folder / ".lumo_swap.tmp").c_str(), 0700);
  // The rename puts a different file under the old name, so what was remembered about the earlier
  // file must not be applied to it.
  fs::rename(folder / ".lumo_swap.tmp", copy("lumo_tasks"));
  EXPECT_FALSE(execute(command));

  testing::write_text(copy("lumo_tasks"), original);
  ::chmod(copy("lumo_tasks").c_str(), 0700);
  // A refusal is not remembered against the path: once the right bytes are back, the call passes
  // again.
  EXPECT_TRUE(execute(command));
  {
    // In place, keeping the file (its inode) and its size.
    std::FILE* file = std::fopen(copy("lumo_tasks").c_str(), "r+");
    // The mode "r+" opens the file without emptying it, and exactly as many bytes are written as
    // it held, so neither its inode nor its length changes.
    ASSERT_NE(file, nullptr);
    std::fwrite(swapped.data(), 1, swapped.size(), file);
    // Closing flushes the buffered bytes; before that the check could still read the old contents.
    std::fclose(file);
  }
  EXPECT_FALSE(execute(command));
}

// After the file and permission changes the starting state is restored and asserted again, so each
// refusal can come only from the one change made just before it.
TEST_F(InstalledHelpersTest, FoldersOthersCouldChangeOrStrangeEntriesMeanACard) {
  const std::string command = "\"" + copy("lumo_loop") + "\" list";
  ASSERT_TRUE(execute(command));

  // The copy itself is untouched; an unexpected entry beside it is enough to refuse the call.
  testing::write_text(folder / "x.bat", "echo");
  EXPECT_FALSE(execute(command));
  fs::remove(folder / "x.bat");
  ASSERT_TRUE(execute(command));

  ::chmod(folder.c_str(), 0775);
  // Mode 0775 lets the group write to the folder, and whoever can write there can replace the
  // copy.
  EXPECT_FALSE(execute(command));
  ::chmod(folder.c_str(), 0700);
  ::chmod(copy("lumo_loop").c_str(), 0777);
  // Here the folder is private again, but the copy itself can be written by everyone.
  EXPECT_FALSE(execute(command));
  ::chmod(copy("lumo_loop").c_str(), 0700);
  ASSERT_TRUE(execute(command));

  // A link anywhere on the way: the folder "skill" moved and linked back in its place.
  fs::rename(home / ".lumo/skill", home / ".lumo/real-skill");
  // The bytes and the spelled path are the same as before; only the link on the way differs.
  fs::create_directory_symlink(home / ".lumo/real-skill", home / ".lumo/skill");
  EXPECT_FALSE(execute(command));
}

TEST_F(InstalledHelpersTest, ReadingTheSkillPassesWhileItIsGenuine) {
  const std::string skill = (folder / "SKILL.md").string();
  EXPECT_TRUE(trust.is_own_helper_call({"read", {skill}, std::nullopt, std::nullopt}, home.string(), reference));
  EXPECT_TRUE(trust.is_own_helper_call({"execute", {}, "cat \"" + skill + "\"", std::nullopt}, home.string(),
                                       reference));
  // When a call carries both a path and a command, both must name the skill. The next call fails
  // because its path points elsewhere, although its command is fine.
  EXPECT_TRUE(trust.is_own_helper_call({"read", {skill}, "cat " + skill, std::nullopt}, home.string(), reference));
  EXPECT_FALSE(trust.is_own_helper_call({"read", {(dir / "secret").string()}, "cat " + skill, std::nullopt}, home.string(),
                                        reference));
  // Exactly one path is expected, so even the genuine file listed twice is refused.
  EXPECT_FALSE(trust.is_own_helper_call({"read", {skill, skill}, std::nullopt, std::nullopt}, home.string(),
                                        reference));

  // A second hard link to the skill file could be changed from elsewhere.
  fs::create_hard_link(skill, dir / "second-name");
  // The contents are unchanged; the second name alone ends the trust, for the read as well as for
  // the command.
  EXPECT_FALSE(trust.is_own_helper_call({"read", {skill}, std::nullopt, std::nullopt}, home.string(), reference));
  EXPECT_FALSE(trust.is_own_helper_call({"execute", {}, "cat " + skill, std::nullopt}, home.string(), reference));
}

TEST_F(InstalledHelpersTest, AProjectSkillPassesOnlyWithTheCurrentText) {
  TempDir project;
  // A false result goes with an installed skill, which the reads below depend on.
  ASSERT_FALSE(install_project_skill(project.path().string(), home.string(), clock, log));
  const std::string skill = (project / ".claude/skills/lumo-agent/SKILL.md").string();
  const HelperToolCall read{"read", {skill}, std::nullopt, project.path().string()};
  const HelperToolCall cat{"execute", {}, "cat " + skill, project.path().string()};
  EXPECT_TRUE(trust.is_own_helper_call(read, home.string(), reference));
  EXPECT_TRUE(trust.is_own_helper_call(cat, home.string(), reference));
  // The command is the one that passed above, but without a project folder in the call nothing
  // ties this path to a project.
  EXPECT_FALSE(trust.is_own_helper_call({"execute", {}, "cat " + skill, std::nullopt}, home.string(), reference));

  std::string crlf;
  // Each "\n" becomes "\r\n", so the wording stays the same while the bytes differ: "a\nb" grows
  // from three bytes to four.
  for (char c : windows_skill_text(home.string())) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  testing::write_text(skill, crlf);
  // Both calls passed for this same path before, so the file's present contents are what is
  // judged, not the earlier answer.
  EXPECT_FALSE(trust.is_own_helper_call(read, home.string(), reference));
  EXPECT_FALSE(trust.is_own_helper_call(cat, home.string(), reference));
}

}  // namespace
}  // namespace lumo::harness
