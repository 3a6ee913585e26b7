// The small file services beside the agents' files: removing a settings key, copying a chat's
// attachments where the agent can read them, and the project's own transcript line.
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "TempDir.h"
#include "platform/AgentFiles.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

namespace fs = std::filesystem;
using testing::CaptureLogger;
using testing::FakeClock;
using testing::TempDir;

// A fixture file, with the folders above it.
void write_fixture(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  testing::write_text(path, text);
}

TEST(FileServicesTest, RemovingASettingsKeyThatIsNotThereLeavesTheFileAlone) {
  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data(home.path(), clock, log);
  const fs::path config = home / ".lumo/config.json";
  write_fixture(config, "{\n  \"openai_key\": \"sk-1\",\n  \"talk_key_wait_ms\": 300\n}");
  // Comparing stamps asks for more than equal text: the file must not look rewritten when there
  // was nothing to remove.
  const auto before = platform::path_stamp(config);

  const std::string_view missing[] = {"anthropic_key"};
  EXPECT_THAT(data.remove_config_keys(missing), testing::IsOk());
  EXPECT_EQ(platform::path_stamp(config), before);

  const std::string_view present[] = {"openai_key"};
  EXPECT_THAT(data.remove_config_keys(present), testing::IsOk());
  // The remaining setting keeps its value and its two-space indentation, and the comma that
  // followed the removed entry is gone.
  EXPECT_EQ(testing::read_text(config), "{\n  \"talk_key_wait_ms\": 300\n}");
}

TEST(FileServicesTest, AttachmentsAreCopiedUnderTimeAndPosition) {
  TempDir dir;
  FakeClock clock;
  clock.set_wall(1'700'000'000'123);
  const fs::path uploads = dir / "work/.lumo-uploads";
  write_fixture(dir / "notes.txt", "notes");
  write_fixture(dir / "folder/a.txt", "a");
  write_fixture(dir / "folder/sub/b.txt", "b");
  write_fixture(uploads / "already.png", "png");

  // The same file is listed twice, one item already lies in the uploads folder and the last does
  // not exist, so a single call covers all these cases.
  auto copies = platform::copy_items_stamped(
      uploads,
      {(dir / "notes.txt").string(), (uploads / "already.png").string(), (dir / "notes.txt").string(),
       (dir / "folder").string(), (dir / "missing.txt").string()},
      clock);
  // A copy is named after the wall clock in milliseconds, the item's position in the list and its
  // own name. The file already in the folder is returned as it is but still uses up position 1, so
  // the second notes.txt gets 2 and cannot overwrite the first. The missing file yields no entry,
  // which leaves the result shorter than the input.
  EXPECT_EQ(copies, (std::vector<std::string>{(uploads / "1700000000123-0-notes.txt").string(),
                                              (uploads / "already.png").string(),
                                              (uploads / "1700000000123-2-notes.txt").string(),
                                              (uploads / "1700000000123-3-folder").string()}));
  EXPECT_EQ(testing::read_text(uploads / "1700000000123-2-notes.txt"), "notes");
  EXPECT_EQ(testing::read_text(uploads / "1700000000123-3-folder/sub/b.txt"), "b");
  // The folder lies inside a work tree, and this pattern makes Git ignore everything in it, the
  // .gitignore file included.
  EXPECT_EQ(testing::read_text(uploads / ".gitignore"), "*\n");

  // A name that is not UTF-8 is copied as "file".
  write_fixture(dir / "bad\xff.txt", "bytes");
  EXPECT_EQ(platform::copy_items_stamped(uploads, {(dir / "bad\xff.txt").string()}, clock),
            std::vector<std::string>{(uploads / "1700000000123-0-file").string()});
}

// An object's own "ts" is overwritten with the wall clock, so the 1 given here becomes
// 1700000000000 and stays the first key. A plain string has nowhere to hold a time and is written
// as a quoted JSON string on its own line.
TEST(FileServicesTest, TheProjectTranscriptLineGetsItsTimeOnlyOnObjects) {
  TempDir home;
  TempDir project;
  FakeClock clock;
  clock.set_wall(1'700'000'000'000);
  CaptureLogger log;
  platform::DataFolder data(home.path(), clock, log);
  store::append_project_transcript_entry(data, project.path().string(),
                                         nlohmann::ordered_json{{"ts", 1}, {"kind", "note"}});
  store::append_project_transcript_entry(data, project.path().string(), "plain text");
  // The folder is found with the same project path the entries were appended under; it belongs to
  // the data folder in home.
  auto folder = data.project_data_dir(project.path().string());
  ASSERT_TRUE(folder);
  EXPECT_EQ(testing::read_text(*folder / "transcript.jsonl"),
            "{\"ts\":1700000000000,\"kind\":\"note\"}\n\"plain text\"\n");
}

}  // namespace
}  // namespace lumo::harness
