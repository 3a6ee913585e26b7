/*
 * Checks the small JSON file that remembers a run: what is written, who may read it, and which
 * files count as a record. Writing and reading both find the file through the chat id, so an id
 * that can't name a file stops both. The tests look at the runs folder directly to see what the
 * functions left there.
 */
#include "terminal/RunRecords.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::terminal {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using records::run::Saved;
using ::testing::ElementsAre;
using ::testing::Optional;

class RunRecordsTest : public ::testing::Test {
 protected:
  std::filesystem::path runs() const { return home.path() / ".lumo" / "run"; }
  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(RunRecordsTest, ARecordIsWrittenPrivateAndReadBack) {
  // The empty last field is the script file; the expected text has no key for it, and reading the
  // file back gives an empty string again.
  Saved record{4242, "npm run dev", "/p", "/p/ws", "133456789012345678", ""};
  write_run_record(data, "chat-1", record);
  EXPECT_EQ(read_text(runs() / "chat-1.json"),
            "{\n  \"pid\": 4242,\n  \"cmd\": \"npm run dev\",\n  \"folder\": \"/p\",\n  \"dir\": \"/p/ws\",\n"
            "  \"lstart\": \"133456789012345678\"\n}");
  EXPECT_THAT(read_run_record(data, "chat-1"), Optional(record));
  struct stat st {};
  ASSERT_EQ(::stat((runs() / "chat-1.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Replaced whole, the script file now written.
  record.script_file = "/tmp/run.cmd";
  write_run_record(data, "chat-1", record);
  EXPECT_THAT(read_run_record(data, "chat-1"), Optional(record));
  // The second write leaves no helper file beside the record.
  EXPECT_THAT(list_names(runs()), ElementsAre("chat-1.json"));
}

TEST_F(RunRecordsTest, NoRecordWithoutAWholeFile) {
  EXPECT_EQ(read_run_record(data, "missing"), std::nullopt);
  // Nothing has written a record in this test, so the folder must be made by hand; the read above
  // ran without it.
  std::filesystem::create_directories(runs());
  const std::string whole = R"({"pid":1,"cmd":"c","folder":"f","dir":"d","lstart":"9"})";
  // Each object is valid by itself, but a second one after it spoils the file, while trailing
  // white space as in "spaces" does no harm.
  write_text(runs() / "twice.json", whole + " " + whole);
  write_text(runs() / "no-lstart.json", R"({"pid":1,"cmd":"c","folder":"f","dir":"d"})");
  write_text(runs() / "spaces.json", whole + "\n\t ");
  EXPECT_EQ(read_run_record(data, "twice"), std::nullopt);
  EXPECT_EQ(read_run_record(data, "no-lstart"), std::nullopt);
  EXPECT_THAT(read_run_record(data, "spaces"), Optional(Saved{1, "c", "f", "d", "9", ""}));
}

TEST_F(RunRecordsTest, TheChatIdMustNameAFile) {
  for (const char* sid : {"", ".", "..", "../config", "a/b", "a b"}) {
    SCOPED_TRACE(sid);
    EXPECT_EQ(run_record_path(data, sid), std::nullopt);
    // Writing under a refused id is a silent no-op; the check after the loop shows that it doesn't
    // even create the folder.
    write_run_record(data, sid, Saved{1, "c", "f", "d", "9", ""});
    EXPECT_EQ(read_run_record(data, sid), std::nullopt);
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumo"));
  EXPECT_EQ(run_record_path(data, "0b3a4c2e-1f00-4a6b-9c1d-2e3f4a5b6c7d"),
            runs() / "0b3a4c2e-1f00-4a6b-9c1d-2e3f4a5b6c7d.json");
  // Without a home folder there is no runs folder either.
  EXPECT_EQ(runs_dir(platform::DataFolder(std::nullopt, clock, log)), std::nullopt);
}

}  // namespace
}  // namespace lumo::terminal
