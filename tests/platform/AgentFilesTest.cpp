/*
 * Runs the file work done for agents on real temporary folders: copying images and other
 * attachments into a workspace, quoting paths for a shell, clearing out an old skill folder and
 * storing screen captures. The fixture's clock stays at one reading, so file names made from the
 * time can be written out in full. Captures come from callbacks in ScreenshotServices, through
 * which a test supplies the picture bytes, forces a failure and records which event follows.
 */
#include "platform/AgentFiles.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/ProcessCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::platform {
namespace {

using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;

// The file with its folders made first.
void put_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  lumo::testing::write_text(path, text);
}
using ::testing::ElementsAre;
namespace fs = std::filesystem;

class AgentFilesTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so workspace already has its path under dir.
  AgentFilesTest() { fs::create_directories(workspace); }

  TempDir dir;
  fs::path workspace = dir / "ws";
  lumo::testing::FakeClock clock{1'700'000'000'123};
  lumo::testing::CaptureLogger log;
};

TEST_F(AgentFilesTest, DroppedImagesAreCopiedOnceByContent) {
  put_file(dir / "one" / "a.png", "ten bytes!");
  put_file(dir / "two" / "a.png", "other 10 b");  // the same size, other bytes
  put_file(dir / "three" / "a.png", "a third image");
  put_file(dir / "notes.txt", "not an image");
  const fs::path dropped = workspace / ".lumo-uploads" / "dropped";

  // The result has one path for each input, in the same order. A file that is no image keeps its
  // own path and isn't copied.
  auto first =
      copy_dropped_images(workspace, {(dir / "one/a.png").string(), (dir / "notes.txt").string()}, clock);
  EXPECT_THAT(first, ElementsAre((dropped / "a.png").string(), (dir / "notes.txt").string()));
  // The first image is found again by its content and keeps its name. The second also has 10 bytes
  // but differs, so it becomes "a 2.png", the third "a 3.png", and the repeat of the second finds
  // "a 2.png" again. Comparing sizes alone would have merged the first two.
  auto again = copy_dropped_images(workspace,
                                   {(dir / "one/a.png").string(), (dir / "two/a.png").string(),
                                    (dir / "three/a.png").string(), (dir / "two/a.png").string()},
                                   clock);
  EXPECT_THAT(again, ElementsAre((dropped / "a.png").string(), (dropped / "a 2.png").string(),
                                 (dropped / "a 3.png").string(), (dropped / "a 2.png").string()));
  EXPECT_EQ(read_text(dropped / "a 2.png"), "other 10 b");
  EXPECT_EQ(read_text(dropped / ".gitignore"), "*\n");
  EXPECT_EQ(list_names(dropped), (std::vector<std::string>{".gitignore", "a 2.png", "a 3.png", "a.png"}));
  // An image already in the uploads folder stays where it is.
  EXPECT_THAT(copy_dropped_images(workspace, {(dropped / "a.png").string()}, clock),
              ElementsAre((dropped / "a.png").string()));
  // A link planted under the name is passed over, never written through.
  fs::create_symlink(dir / "victim", dropped / "b.png");
  put_file(dir / "b.png", "bee");
  EXPECT_THAT(copy_dropped_images(workspace, {(dir / "b.png").string()}, clock),
              ElementsAre((dropped / "b 2.png").string()));
  EXPECT_FALSE(fs::exists(dir / "victim"));
}

// The paste's limit holds for a drop: a larger image stays where it is, unread.
TEST_F(AgentFilesTest, ADroppedImageOverTheLimitIsNotCopied) {
  put_file(dir / "small.png", "png");
  put_file(dir / "big.png", "");
  // One byte over the limit is enough to be refused.
  fs::resize_file(dir / "big.png", kAttachedImageLimit + 1);  // sparse: no disk is used
  const fs::path dropped = workspace / ".lumo-uploads" / "dropped";
  // The refused image keeps its place in the result with its original path, and the one after it
  // is still copied.
  EXPECT_THAT(copy_dropped_images(workspace, {(dir / "big.png").string(), (dir / "small.png").string()}, clock),
              ElementsAre((dir / "big.png").string(), (dropped / "small.png").string()));
  EXPECT_FALSE(fs::exists(dropped / "big.png"));
}

TEST_F(AgentFilesTest, UploadsFolderForAgents) {
  const fs::path uploads = workspace / ".lumo-uploads";
  // No attachments still means both folders and their .gitignore files are made.
  EXPECT_TRUE(ensure_uploads_dir(workspace, {}, clock).empty());
  EXPECT_EQ(read_text(uploads / ".gitignore"), "*\n");
  EXPECT_EQ(read_text(uploads / "screenshots" / ".gitignore"), "*\n");

  put_file(dir / "shot.png", "png");
  put_file(dir / "folder" / "inner.txt", "inner");
  fs::create_symlink(dir / "shot.png", dir / "folder" / "link.png");
  auto copies = ensure_uploads_dir(
      workspace, {(dir / "shot.png").string(), (dir / "folder").string(), (dir / "missing.txt").string()},
      clock);
  const fs::path shots = uploads / "screenshots";
  // A copy's name is the clock's time, the position in the input and the original name: the shot
  // is 0, the folder 1. The missing file is left out here because other copies succeeded.
  EXPECT_THAT(copies, ElementsAre((shots / "1700000000123-0-shot.png").string(),
                                  (shots / "1700000000123-1-folder").string()));
  EXPECT_EQ(read_text(shots / "1700000000123-1-folder" / "inner.txt"), "inner");
  EXPECT_FALSE(fs::exists(shots / "1700000000123-1-folder" / "link.png"));  // links are not copied
  // A copy already there is handed back as it is; nothing copied gives the paths as they came.
  EXPECT_THAT(ensure_uploads_dir(workspace, {copies[0]}, clock), ElementsAre(copies[0]));
  EXPECT_THAT(ensure_uploads_dir(workspace, {(dir / "missing.txt").string()}, clock),
              ElementsAre((dir / "missing.txt").string()));
}

TEST(AgentFilesTextTest, ShellQuotingNeverExpands) {
  // Backslashes become slashes, and a drive prefix such as C:/ stays outside the quotes. The rest
  // goes in single quotes, where a shell expands nothing. A single quote inside closes the
  // quoting, is escaped, and opens it again: it's$ becomes 'it'\''s$'. "C:" without a slash is
  // quoted whole, and an empty path still gives an argument.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\Users\\me\\x", "C:/'Users/me/x'"},
      {"C:\\a$b", "C:/'a$b'"},
      {"C:\\it's$", "C:/'it'\\''s$'"},
      {"C:", "'C:'"},
      {"", "''"},
      {"/home/me/$(touch pwned)/`id`", "'/home/me/$(touch pwned)/`id`'"},
  };
  for (const auto& [path, quoted] : cases)
    EXPECT_EQ(bash_quoted_path(path), quoted) << path;

  // What the shell makes of it is the path itself, byte for byte.
  TempDir dir;
  const std::string odd = (dir / "it's $(touch pwned) `id` $HOME").string();
  // printf %s adds no line end, so the output can be compared with the path exactly.
  auto output = command_output(ProcCommand("/bin/sh").args({"-c", "printf %s " + bash_quoted_path(odd)}));
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->out, odd);
  // The path is relative: an expanded touch would have made the file in the folder the test runs
  // in.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(AgentFilesTextTest, ImageTypesAndNames) {
  // Spaces around the type and its letter case are ignored. SVG is refused both as a type and as a
  // file name.
  EXPECT_EQ(image_mime_extension("  IMAGE/PNG "), "png");
  EXPECT_EQ(image_mime_extension("image/jpg"), "jpg");
  EXPECT_EQ(image_mime_extension("image/tiff"), "tiff");
  EXPECT_EQ(image_mime_extension("image/svg+xml"), std::nullopt);
  EXPECT_TRUE(has_image_name("x/Shot.JPEG"));
  EXPECT_FALSE(has_image_name("x/shot.svg"));
}

TEST_F(AgentFilesTest, OldSkillFolderGoesOnlyWhenItHoldsNothingElse) {
  const fs::path skill = dir / "skill";
  // The text calls the old lumo_ask.py, unlike the SKILL.md at the end of this test, whose folder
  // has to stay.
  put_file(skill / "SKILL.md", "run ~/.lumo/skill/lumo/lumo_ask.py");
  put_file(skill / "lumo_ask.py", "");
  put_file(skill / "mine.txt", "the user's");
  remove_legacy_skill_dir(skill, clock);
  EXPECT_TRUE(fs::exists(skill / "mine.txt"));
  fs::remove(skill / "mine.txt");
  // The same call now succeeds, since the user's file was the only thing in its way.
  remove_legacy_skill_dir(skill, clock);
  EXPECT_FALSE(fs::exists(skill));

  put_file(skill / "SKILL.md", "the current skill");
  remove_legacy_skill_dir(skill, clock);
  EXPECT_TRUE(fs::exists(skill));
}

TEST_F(AgentFilesTest, Screenshots) {
  DataFolder data(dir / "home", clock, log);
  fs::create_directories(dir / "project");
  std::vector<std::string> events;
  // The three callbacks take the pictures, report a failed capture, and report a successful one
  // with its number of displays.
  ScreenshotServices services{
      [](bool all) -> Result<std::vector<std::pair<int, std::string>>> {
        if (all) return std::vector<std::pair<int, std::string>>{{1, "png one"}, {2, "png two"}};
        return std::vector<std::pair<int, std::string>>{{1, "png one"}};
      },
      [&] { events.push_back("screen_off"); },
      [&](std::uint64_t, std::size_t displays) { events.push_back("taken " + std::to_string(displays)); }};
  auto one = capture_screenshot(data, (dir / "project").string(), false, services);
  ASSERT_TRUE(one) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  // The first display's file is named by the time alone, and the second gets the suffix -2, so one
  // capture's files don't overwrite each other.
  EXPECT_EQ(fs::path((*one)[0]).filename(), "1700000000123.png");
  EXPECT_EQ(read_text((*one)[0]), "png one");
  auto all = capture_screenshot(data, (dir / "project").string(), true, services);
  ASSERT_TRUE(all);
  EXPECT_EQ(fs::path((*all)[1]).filename(), "1700000000123-2.png");

  services.capture_png = [](bool) -> Result<std::vector<std::pair<int, std::string>>> {
    return Error("the display is locked");
  };
  auto failed = capture_screenshot(data, (dir / "project").string(), false, services);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), ::testing::StartsWith("Lumo couldn't capture the screen."));
  // Each successful capture reports its display count, 1 and then 2, and the failed one reports
  // only screen_off.
  EXPECT_THAT(events, ElementsAre("taken 1", "taken 2", "screen_off"));
  // The capture callback still fails at this point, yet the error is about the folder, so the
  // project is checked before the screen is captured.
  EXPECT_THAT(capture_screenshot(data, (dir / "no project").string(), false, services),
              lumo::testing::FailsWith("no project dir"));

  EXPECT_FALSE(screenshot_all_displays_setting(data));
  ASSERT_TRUE(data.write_config_value("screenshot_all_displays", "true"));
  // The string "true" doesn't count: only a JSON boolean turns the setting on, and a missing value
  // reads as false.
  EXPECT_FALSE(screenshot_all_displays_setting(data));
  ASSERT_TRUE(data.write_config_value("screenshot_all_displays", true));
  EXPECT_TRUE(screenshot_all_displays_setting(data));
}

TEST_F(AgentFilesTest, OnboardingTestCaptureMustHoldMoreThanAnEmptyScreen) {
  const fs::path home = dir / "test-home";
  const DataFolder data(home, clock, log);
  std::string picture;
  ScreenshotServices services;
  services.capture_png = [&](bool) -> Result<std::vector<std::pair<int, std::string>>> {
    // The picture is held by reference, so each assign in the loop changes the next capture. The
    // second display always has 20,000 bytes, so a failure at 10,000 shows that it can't stand in
    // for the first.
    return std::vector<std::pair<int, std::string>>{{1, picture}, {2, std::string(20000, 'b')}};
  };
  // The limit itself still counts as empty: 10,000 bytes fail and 10,001 pass.
  const std::pair<std::size_t, bool> sizes[] = {{10000, false}, {10001, true}};
  for (const auto& [size, passes] : sizes) {
    picture.assign(size, 'a');
    auto tested = screenshot_test_work(data, services);
    if (passes) {
      ASSERT_TRUE(tested) << size;
      EXPECT_EQ(*tested, (home / ".lumo" / "test" / "onboarding-test.png").string());
      // Made with the data folder, only the user's.
      EXPECT_EQ(fs::status(home / ".lumo" / "test").permissions() & fs::perms::all, fs::perms::owner_all);
      // The first display only, and the file replaced on the next run.
      EXPECT_EQ(fs::file_size(*tested), size);
      EXPECT_THAT(screenshot_test_work(data, services), lumo::testing::HasValue(*tested));
    } else {
      EXPECT_THAT(tested, lumo::testing::FailsWith("capture looks empty — Screen Recording not granted?")) << size;
    }
  }
  services.capture_png = [](bool) -> Result<std::vector<std::pair<int, std::string>>> {
    return Error("no display found");
  };
  EXPECT_THAT(screenshot_test_work(data, services), lumo::testing::FailsWith("capture failed: no display found"));
  // The callback would fail here too, but the missing home folder is the error that gets reported.
  EXPECT_THAT(screenshot_test_work(DataFolder(std::nullopt, clock, log), services),
              lumo::testing::FailsWith("no home folder"));
}

}  // namespace
}  // namespace lumo::platform
