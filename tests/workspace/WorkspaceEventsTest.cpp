/*
 * Feeds batches of folder-and-id pairs to handle_workspace_batch and checks its effects: events
 * broadcast, rescans asked for, and the git status saved in the workspace's stored record. The
 * worktrees, branches and edits are real git ones from WorkspaceTest, so the expected changes are
 * what git reports. RecordingApp gathers events and rescans across batches within a test, so a
 * second call to handle adds to what the first left.
 */
#include "workspace/WorkspaceEvents.h"

#include "WorkspaceFixture.h"
#include "store/WorkspaceStore.h"
#include "workspace/WorkspacePaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lumo::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The application as the consumer sees it: what was sent and which rescans were asked for.
class RecordingApp final : public store::EventSink, public WorkspaceRescan {
 public:
  // Parsing here makes a payload that isn't valid JSON throw and fail the test, and lets the tests
  // compare values instead of text.
  void broadcast(std::string_view event, std::string payload) override {
    events.emplace_back(std::string(event), nlohmann::json::parse(payload));
  }
  void spawn_rescan(std::string_view reason) override { rescans.emplace_back(reason); }

  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> rescans;
};

class WorkspaceEventsTest : public testing::WorkspaceTest {
 protected:
  // `app` goes in twice because it plays two parts: the sink for events and the receiver of rescan
  // requests.
  void handle(const std::vector<WorkspaceChange>& batch) { handle_workspace_batch(batch, git, data, clock, app, app); }

  RecordingApp app;
};

TEST_F(WorkspaceEventsTest, ASavedFileIsSentWithTheWorkspacesChangesAndItsStatusIsStored) {
  // root_workspace() only builds a record, while add_worktree also saves its own; "main" needs
  // this save to be found in the store.
  store::save_workspace(data, root_workspace());
  records::Workspace w1 = add_worktree("w1");
  testing::write_text(std::filesystem::path(w1.directory) / "notes.txt", "one\ntwo\n");

  handle({{folder, "w1"}});
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "lumo://ws-changed");
  const nlohmann::json expected = {
      {"folder", folder},
      {"id", "w1"},
      {"changes", {{{"path", "notes.txt"}, {"status", "??"}, {"added", 2}, {"removed", 0}, {"committed", false}}}}};
  EXPECT_EQ(app.events[0].second, expected);
  EXPECT_EQ(app.events[0].second.dump(), expected.dump());  // members in this order
  auto stored = store::load_workspace(data, folder, "w1");
  ASSERT_TRUE(stored && stored->git_status);
  EXPECT_EQ(stored->git_status->dump().find("\"changed\":1") != std::string::npos, true) << stored->git_status->dump();
  EXPECT_THAT(app.rescans, IsEmpty());

  // A commit in the worktree: the file is now committed work of the branch.
  testing::commit_all(w1.directory, "notes");
  // One event per workspace, in batch order, on top of the one already recorded: 1 + 2 = 3. The
  // commit is on w1's own branch, so "main" has nothing to report.
  handle({{folder, "w1"}, {folder, "main"}});
  ASSERT_EQ(app.events.size(), 3u);
  EXPECT_EQ(app.events[1].second["changes"][0]["committed"], true);
  EXPECT_EQ(app.events[2].second["id"], "main");
  EXPECT_EQ(app.events[2].second["changes"], nlohmann::json::array());
}

// The watch only looks: the changes and the status of a worktree whose repository names programs
// in its settings run none of them.
TEST_F(WorkspaceEventsTest, TheWatchRunsNoProgramOfTheRepositorysSettings) {
  store::save_workspace(data, root_workspace());
  records::Workspace w1 = add_worktree("w1");
  const std::filesystem::path marks = dir / "marks";
  testing::arm_repository_programs(w1.directory, marks);
  // The same size as before, so git must read the file to see the change.
  testing::write_text(std::filesystem::path(w1.directory) / "README", "HELLO\n");
  // Arming the repository runs git in it too, which may already have left marks. Clearing them
  // means that a mark found later comes from the batch.
  std::filesystem::remove(marks);

  // "main" is in the batch as well because a linked worktree shares its repository's configuration
  // and attributes, so both folders are armed.
  handle({{folder, "w1"}, {folder, "main"}});
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].second["changes"],
            nlohmann::json::parse(R"([{"path":"README","status":"M","added":1,"removed":1,"committed":false}])"));
  auto stored = store::load_workspace(data, folder, "w1");
  ASSERT_TRUE(stored && stored->git_status);
  EXPECT_NE(stored->git_status->dump().find("\"changed\":1"), std::string::npos) << stored->git_status->dump();
  EXPECT_FALSE(std::filesystem::exists(marks)) << testing::read_text(marks);

  // The counter-check: plain git does run the clean filter here. Without it, a missing marks file
  // could also mean that the programs were never armed.
  testing::fixture_git(w1.directory, {"diff", "--stat"});
  EXPECT_THAT(testing::read_text(marks), ::testing::HasSubstr("clean"));
}

TEST_F(WorkspaceEventsTest, GoneArchivedAndUnknownWorkspacesArePassedOverUntouched) {
  records::Workspace archived = add_worktree("old");
  archived.state = "archived";
  store::save_workspace(data, archived);
  records::Workspace gone = add_worktree("gone");
  std::filesystem::remove_all(gone.directory);
  // Both records are read after the last change the test itself makes to them, so the comparison
  // below shows any write by the batch.
  const std::string archived_file = testing::read_text(*store::workspaces_dir(data, folder) / "old.json");
  const std::string gone_file = testing::read_text(*store::workspaces_dir(data, folder) / "gone.json");

  // Four ways to be passed over: an archived record, a record whose directory is gone, an id with
  // no record, and a project folder that doesn't exist.
  handle({{folder, "old"}, {folder, "gone"}, {folder, "nobody"}, {"/no/such/project", "main"}});
  EXPECT_THAT(app.events, IsEmpty());
  EXPECT_EQ(testing::read_text(*store::workspaces_dir(data, folder) / "old.json"), archived_file);
  EXPECT_EQ(testing::read_text(*store::workspaces_dir(data, folder) / "gone.json"), gone_file);
}

TEST_F(WorkspaceEventsTest, LostNoticesStartOneRescanAndTheRestOfTheBatchIsStillHandled) {
  store::save_workspace(data, root_workspace());
  // The same notice comes before and after "main": the two together ask for one rescan, and "main"
  // between them still gets its event.
  handle({{"", ""}, {folder, "main"}, {"", ""}});
  EXPECT_THAT(app.rescans, ElementsAre("workspace events were dropped"));
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].second["id"], "main");
}

TEST_F(WorkspaceEventsTest, TheChangesSentAreCutAsTheFileListIs) {
  records::Workspace w1 = add_worktree("w1");
  const std::filesystem::path many = std::filesystem::path(w1.directory) / "many";
  std::filesystem::create_directories(many);
  // Three files over the limit is enough to cut the list. "changes" is then an object with
  // "files", "shown" and "total" instead of the plain array of the shorter cases.
  const std::size_t made = kWorkspaceFileListLimit + 3;
  for (std::size_t i = 0; i < made; ++i)
    std::ofstream(many / std::to_string(i));

  handle({{folder, "w1"}});
  ASSERT_EQ(app.events.size(), 1u);
  const auto& sent = app.events[0].second["changes"];
  EXPECT_EQ(sent["files"].size(), kWorkspaceFileListLimit);
  EXPECT_EQ(sent["shown"], kWorkspaceFileListLimit);
  EXPECT_EQ(sent["total"], made);
  // The stored status still counts every change.
  auto stored = store::load_workspace(data, folder, "w1");
  ASSERT_TRUE(stored && stored->git_status);
  EXPECT_NE(stored->git_status->dump().find("\"changed\":" + std::to_string(made)), std::string::npos)
      << stored->git_status->dump();
}

}  // namespace
}  // namespace lumo::workspace
