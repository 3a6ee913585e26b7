// The project note a chat's voice is told about: the version the chat started from.
#include "chains/ProjectNote.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "StillClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/ProjectNoteFile.h"
#include "store/WorkspaceStore.h"
#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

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


// The one-time request for a note and the agents' answers, in real repositories.
class ProjectNotesTest : public ::testing::Test {
 protected:
  ProjectNotesTest() { std::filesystem::create_directories(project); }

  // A chat in its own worktree workspace made from `base` on the main branch.
  void chat_in_worktree(const std::string& sid, const std::string& base) {
    records::Workspace workspace =
        testing::worktree_record(project, "w-" + sid, sid, home.path() / ("wt-" + sid));
    workspace.base_commit = base;
    store::save_workspace(data, workspace);
    records::Session chat;
    chat.id = sid;
    chat.folder = project;
    chat.workspace_id = workspace.id;
    store::save_session(data, project, chat);
  }
  std::vector<records::Version> versions() { return store::load_project_note(data, project); }

  testing::TempDir home;
  testing::FakeClock clock{1000};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  testing::StillClock git_clock{clock};
  workspace::GitRunner git{git_clock, log};
  ProjectNotes notes{data, git};
  std::string project = (home.path() / "shop").string();
};

TEST_F(ProjectNotesTest, OutsideGitAsksUntilANoteExists) {
  auto request = notes.project_note_request(project, "s1");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->starts_with("(Lumo also asks, this once: Lumo keeps a short note on what this project is, "
                                   "for its voice, and has none yet."));
  // "unchanged" with no note saves nothing; a text of white space neither.
  notes.save_project_note(project, "s1", "Unchanged.");
  notes.save_project_note(project, "s1", " \n  \n");
  EXPECT_TRUE(versions().empty());
  EXPECT_TRUE(notes.project_note_request(project, "s2"));
  notes.save_project_note(project, "s2", "  A coffee shop page.  ");
  ASSERT_EQ(versions().size(), 1u);
  EXPECT_EQ(versions()[0].text, "A coffee shop page.");
  EXPECT_EQ(versions()[0].commit, std::nullopt);
  EXPECT_EQ(versions()[0].by, "s2");
  EXPECT_EQ(notes.project_note_request(project, "s3"), std::nullopt);
}

TEST_F(ProjectNotesTest, AsksAChatWhoseMainBranchMovedOnAndTiesTheAnswerToItsBase) {
  testing::init_project(project);
  const std::string first = testing::rev_parse(project);
  // The project's root workspace has no base commit: no request inside git.
  records::Session root;
  root.id = "root";
  root.folder = project;
  root.workspace_id = "main";
  store::save_session(data, project, root);
  EXPECT_EQ(notes.project_note_request(project, "root"), std::nullopt);

  chat_in_worktree("s1", first);
  ASSERT_TRUE(notes.project_note_request(project, "s1"));
  notes.save_project_note(project, "s1", "The shop's page.");
  ASSERT_EQ(versions().size(), 1u);
  EXPECT_EQ(versions()[0].commit, first);
  chat_in_worktree("s2", first);
  EXPECT_EQ(notes.project_note_request(project, "s2"), std::nullopt);

  testing::write_text(std::filesystem::path(project) / "menu.html", "menu\n");
  testing::commit_all(project, "menu");
  const std::string second = testing::rev_parse(project);
  chat_in_worktree("s3", second);
  EXPECT_EQ(notes.project_note_request(project, "s3"),
            "(Lumo also asks, this once: Lumo keeps a short note on what this project is, for its voice. It was "
            "written for an older version of the main branch:\n<<<\nThe shop's page.\n>>>\nAt the very end of your "
            "reply, add ONE line: `LUMO-PROJECT: <what this project is now, in 3 or 4 plain spoken sentences: what "
            "it does, its main language and stack, what looks like the current work>` \u2014 or `LUMO-PROJECT: "
            "unchanged` if the note still fits.)");
  clock.set_wall(5000);
  notes.save_project_note(project, "s3", "UNCHANGED...");
  ASSERT_EQ(versions().size(), 2u);
  EXPECT_EQ(versions()[1].text, "The shop's page.");
  EXPECT_EQ(versions()[1].commit, second);
  EXPECT_EQ(versions()[1].at, 5000u);
  // An answer the chat was not asked for goes to the main branch's commit; "unchanged for now" is
  // a text of its own.
  notes.save_project_note(project, "root", "unchanged for now");
  ASSERT_EQ(versions().size(), 3u);
  EXPECT_EQ(versions()[2].text, "unchanged for now");
  EXPECT_EQ(versions()[2].commit, second);
}

}  // namespace
}  // namespace lumo::chains
