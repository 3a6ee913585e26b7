// The project note a chat's voice is told about: the version the chat started from.
#include "chains/ProjectNote.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/ProjectNoteFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumo::chains {
namespace {

class ProjectNoteForVoiceTest : public ::testing::Test {
 protected:
  ProjectNoteForVoiceTest() { std::filesystem::create_directories(project); }
  void add_version(std::string text, std::uint64_t at, std::string by) {
    clock.set_wall(at);
    store::add_project_note_version(data, project, text, std::nullopt, std::move(by));
  }
  void save_chat(std::string sid, std::uint64_t created) {
    records::Session chat;
    chat.id = std::move(sid);
    chat.folder = project;
    chat.created = created;
    store::save_session(data, project, chat);
  }

  testing::TempDir home;
  testing::FakeClock clock{1000};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  std::string project = (home.path() / "shop").string();
};

TEST_F(ProjectNoteForVoiceTest, TheVersionTheChatStartedFromOrItsOwn) {
  EXPECT_EQ(project_note_for_voice(data, project, "s1"), std::nullopt);
  add_version("first", 1000, "s0");
  add_version("second", 2000, "s9");
  add_version("third", 3000, "s0");
  save_chat("s1", 2500);
  save_chat("s9", 1500);
  save_chat("s5", 10);
  EXPECT_EQ(project_note_for_voice(data, project, "s1"), "second");
  // A version the chat wrote itself counts even when it is newer than the chat.
  EXPECT_EQ(project_note_for_voice(data, project, "s9"), "second");
  // Older than every version: the newest.
  EXPECT_EQ(project_note_for_voice(data, project, "s5"), "third");
  // A chat that can't be loaded takes the newest.
  EXPECT_EQ(project_note_for_voice(data, project, "gone"), "third");
}

}  // namespace
}  // namespace lumo::chains
