// The project note's file: the versions it keeps, the older briefing standing in for a missing or
// broken file, and a broken file never lost to a save.
#include "store/ProjectNoteFile.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumo::store {
namespace {

namespace fs = std::filesystem;

// Home holds both the data folder and the project. Members are built in the order they are
// declared, so home has to stay first, and the clock and the log before the data folder that is
// given them.
class ProjectNoteFileTest : public ::testing::Test {
 protected:
  ProjectNoteFileTest() { fs::create_directories(project); }
  // Dereferenced without a check, so the project must have a data folder or the test has no
  // defined result.
  fs::path note_dir() { return *data.project_data_dir(project.string()); }

  testing::TempDir home;
  fs::path project = home.path() / "shop";
  testing::FakeClock clock{1'700'000'000'000};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(ProjectNoteFileTest, SavesKeepTheNewestTwentyAndSkipBlankTexts) {
  // One save more than is kept: of notes 1 to 21 the first drops out and "note 2" becomes the
  // oldest.
  for (int i = 1; i <= 21; ++i) {
    clock.advance(std::chrono::milliseconds(1));
    // The spaces and the line feed around the text are there to be trimmed; the expected texts
    // have neither.
    add_project_note_version(data, project.string(), "  note " + std::to_string(i) + "\n", "c" + std::to_string(i),
                             "chat-1");
  }
  add_project_note_version(data, project.string(), " \n\t\n", std::nullopt, "chat-2");
  const auto versions = load_project_note(data, project.string());
  ASSERT_EQ(versions.size(), 20u);
  EXPECT_EQ(versions.front().text, "note 2");
  // The clock has not moved since the last save of the loop, so its time is that of note 21. A
  // blank text that was stored would stand here instead, with chat-2.
  EXPECT_EQ(versions.back(), (records::Version{"note 21", "c21", clock.now_unix_ms(), "chat-1"}));
}

TEST_F(ProjectNoteFileTest, BriefingStandsInUntilTheFirstSave) {
  testing::write_text(note_dir() / "briefing.txt", "\n  An old shop.  \n");
  // The briefing carries no chat and the time 0, and is trimmed like a saved note.
  EXPECT_EQ(load_project_note(data, project.string()),
            (std::vector<records::Version>{{"An old shop.", std::nullopt, 0, std::nullopt}}));

  add_project_note_version(data, project.string(), "A shop in Rust.", std::nullopt, "chat-1");
  const auto versions = load_project_note(data, project.string());
  // The first save takes the briefing over as the oldest version instead of replacing it.
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].text, "An old shop.");
  EXPECT_EQ(versions[1].text, "A shop in Rust.");
}

TEST_F(ProjectNoteFileTest, BrokenFileIsSetAsideNotLost) {
  testing::write_text(note_dir() / "project-note.json", "{\"versions\": [");
  add_project_note_version(data, project.string(), "A shop.", std::nullopt, "chat-1");
  EXPECT_EQ(load_project_note(data, project.string()).size(), 1u);
  bool aside = false;
  // The end of the name is left open, so the folder is searched for the prefix.
  for (const auto& entry : fs::directory_iterator(note_dir()))
    aside |= entry.path().filename().string().starts_with("project-note.json.bad-");
  EXPECT_TRUE(aside);
}

}  // namespace
}  // namespace lumo::store
