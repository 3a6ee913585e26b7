// The helper tools folder's paths and commands, and the text write that leaves unchanged files
// alone.
#include "harness/registry/HelperTools.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "platform/CommandLineText.h"
#include "platform/FileAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::harness {
namespace {

namespace fs = std::filesystem;
using platform::PathStyle;
using testing::CaptureLogger;
using testing::FakeClock;
using testing::run_tool;
using testing::TempDir;
using testing::ToolOutput;

TEST(HelperToolsTest, ScriptCommandsAndThePermitToolPath) {
  struct Case {
    std::string_view path;
    HelperCommand command;
  } cases[] = {
      {"C:\\t\\lumo_permit.PY", {"python3", {"C:\\t\\lumo_permit.PY"}}},
      {"C:\\t\\lumo_permit.exe", {"C:\\t\\lumo_permit.exe", {}}},
      {"/h/.lumo/skill/lumo/lumo_permit.py", {"python3", {"/h/.lumo/skill/lumo/lumo_permit.py"}}},
      {"/h/.lumo/skill/lumo/lumo_permit", {"/h/.lumo/skill/lumo/lumo_permit", {}}},
      {"/h/x.py/lumo_permit", {"/h/x.py/lumo_permit", {}}},
      {"/h/.py", {"python3", {"/h/.py"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(helper_script_command(c.path), c.command) << c.path;

  EXPECT_EQ(permit_tool_path(fs::path("/h")), fs::path("/h/.lumo/skill/lumo/lumo_permit"));
  EXPECT_EQ(permit_tool_path(std::nullopt), std::nullopt);
  EXPECT_EQ(helper_copy_name("lumo_ask", PathStyle::Windows), "lumo_ask.exe");
  EXPECT_EQ(helper_copy_name("lumo_ask", PathStyle::Posix), "lumo_ask");
}

TEST(HelperToolsTest, ToolCommandsAreOneShellWord) {
  struct Case {
    std::string_view home;
    PathStyle style;
    std::string_view command;
  } cases[] = {
      {"C:\\Users\\dev", PathStyle::Windows, "C:/\"Users/dev/.lumo/skill/lumo/lumo_ask.exe\""},
      {"C:\\Users\\dev box", PathStyle::Windows, "C:/\"Users/dev box/.lumo/skill/lumo/lumo_ask.exe\""},
      {"/home/dev", PathStyle::Posix, "\"/home/dev/.lumo/skill/lumo/lumo_ask\""},
      {"/home/d$v", PathStyle::Posix, "'/home/d$v/.lumo/skill/lumo/lumo_ask'"},
      {"/home/d$v's", PathStyle::Posix, "'/home/d$v'\\''s/.lumo/skill/lumo/lumo_ask'"},
      {"/home/\"dev\"", PathStyle::Posix, "'/home/\"dev\"/.lumo/skill/lumo/lumo_ask'"},
      {"", PathStyle::Posix, "~/.lumo/skill/lumo/lumo_ask"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper_tool_command(c.home, "lumo_ask", c.style), c.command) << c.home;
    if (c.style != PathStyle::Posix || c.home.empty()) continue;
    // A POSIX shell reads the command back as the path, whatever the home holds.
    const ToolOutput read = run_tool({"sh", "-c", "printf %s " + std::string(c.command)});
    EXPECT_EQ(read.out, std::string(c.home) + "/.lumo/skill/lumo/lumo_ask") << c.home;
  }
  EXPECT_EQ(platform::shell_quoted_path(""), "\"\"");
  EXPECT_EQ(platform::shell_quoted_path("C:\\Users\\dev\\.lumo\\skill\\lumo\\lumo_ask.exe"),
            "C:/\"Users/dev/.lumo/skill/lumo/lumo_ask.exe\"");
}

TEST(HelperToolsTest, HelperProgramBesideTheAppOrTheAppItself) {
  TempDir dir;
  CaptureLogger log;
  testing::make_executable(dir / "lumo");
  EXPECT_EQ(helper_exe_path(dir / "lumo", log), dir / "lumo");
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("[lumo] no lumo-helper beside " + (dir / "lumo").string() +
                                                  ": the skill's scripts are copies of Lumo itself"));
  testing::make_executable(dir / "lumo-helper");
  EXPECT_EQ(helper_exe_path(dir / "lumo", log), dir / "lumo-helper");
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(helper_exe_path(std::nullopt, log), std::nullopt);
}

std::int64_t change_time(const fs::path& path) {
  auto stamp = platform::path_stamp(path);
  return stamp ? stamp->mtime_ns + stamp->inode : -1;
}

TEST(HelperToolsTest, WritesATextFileOnlyWhenItsBytesChange) {
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  const fs::path skill = dir / "skill" / "SKILL.md";

  EXPECT_TRUE(write_file_if_changed(skill, "a\r\nb\n", clock, log));
  EXPECT_EQ(testing::read_text(skill), "a\nb\n");
  const auto written = change_time(skill);
  EXPECT_FALSE(write_file_if_changed(skill, "a\nb\n", clock, log));
  EXPECT_FALSE(write_file_if_changed(skill, "a\r\nb\n", clock, log));
  EXPECT_EQ(change_time(skill), written);

  // A file with CRLF line ends is rewritten once with LF; a lone CR stays.
  testing::write_text(skill, "a\r\nb\r\n");
  EXPECT_TRUE(write_file_if_changed(skill, "a\nb\n", clock, log));
  EXPECT_EQ(testing::read_text(skill), "a\nb\n");
  EXPECT_TRUE(write_file_if_changed(skill, "a\rb\n", clock, log));
  EXPECT_EQ(testing::read_text(skill), "a\rb\n");
  EXPECT_EQ(testing::list_names(dir / "skill"), std::vector<std::string>{"SKILL.md"});
}

TEST(HelperToolsTest, ALinkAtTheTemporaryNameIsNotWrittenThrough) {
  // A project checked out with a link where the temporary goes: the write replaces the link
  // and leaves its target alone.
  TempDir dir;
  FakeClock clock;
  CaptureLogger log;
  testing::write_text(dir / "outside", "keep");
  fs::create_directories(dir / "skill");
  fs::create_symlink(dir / "outside", dir / "skill" / "SKILL.lumo-tmp");
  fs::create_symlink(dir / "outside", dir / "skill" / ".gitignore.lumo-tmp");
  EXPECT_TRUE(write_file_if_changed(dir / "skill" / "SKILL.md", "text\n", clock, log));
  EXPECT_TRUE(write_file_if_changed(dir / "skill" / ".gitignore", "*\n", clock, log));
  EXPECT_EQ(testing::read_text(dir / "outside"), "keep");
  EXPECT_EQ(testing::read_text(dir / "skill" / "SKILL.md"), "text\n");
  EXPECT_EQ(testing::read_text(dir / "skill" / ".gitignore"), "*\n");
}

}  // namespace
}  // namespace lumo::harness
