/*
 * Runs the session sync and its helper functions on a data folder in a temporary directory, with a
 * fake clock and a sink that records what is broadcast. A session file written where Claude Code
 * keeps the project's sessions is picked up by a sync, becomes a chat in the store and causes one
 * event. The later tests check the hourly limit, then save workspaces and chats straight to the
 * store and read back the folder list and the text summary.
 */
#include "harness/histories/SessionsSync.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/ProjectKey.h"
#include "store/AgentIndexCache.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/SessionListCache.h"
#include "store/WorkspaceStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::harness {
namespace {

using records::HarnessId;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

class SessionsSyncTest : public ::testing::Test {
 protected:
  // The constructor body runs after the members are made, so the project path is already set here.
  SessionsSyncTest() { std::filesystem::create_directories(project); }

  // A Claude Code session file of the project with one request.
  void claude_session(const std::string& sid, std::string_view request) {
    const std::filesystem::path dir = *platform::claude_project_dir(data.home(), folder);
    std::filesystem::create_directories(dir);
    // The file name without its extension becomes the chat's id, so "s1.jsonl" is later loaded as
    // "s1". The request is put into the JSON unescaped and must hold no quotes or backslashes.
    testing::write_text(dir / (sid + ".jsonl"),
                        std::string(R"({"type":"user","message":{"role":"user","content":")") +
                            std::string(request) + "\"}}\n");
  }

  // The order matters: the paths come from this folder, the data folder needs the clock and log,
  // and the sync at the end is made from the members before it.
  testing::TempDir dir;
  std::filesystem::path project = dir / "app";
  std::string folder = project.string();
  testing::FakeClock clock{1'750'000'000'000};
  testing::CaptureLogger log;
  platform::DataFolder data{dir / "home", clock, log};
  store::AgentIndexCache index{store::agent_index_path(data), clock, log};
  struct Events final : store::EventSink {
    void broadcast(std::string_view event, std::string payload) override {
      sent.emplace_back(std::string(event), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> sent;
  } sink;
  // This refers to the vector inside the sink, so it must be declared after it.
  std::vector<std::pair<std::string, std::string>>& events = sink.sent;
  // The chats are listed through the chat list's cache, as the application lists them.
  store::SessionListCache chat_lists;
  StoreSessionsSync sync{data, index, sink, chat_lists};
};

TEST_F(SessionsSyncTest, ANewClaudeSessionBecomesAChatAndTheWindowsAreToldOnce) {
  claude_session("s1", "Fix the build");
  sync.sync_sessions_and_notify(folder, HarnessId::Claude);
  ASSERT_TRUE(store::load_session(data, folder, "s1"));
  EXPECT_THAT(events, ElementsAre(Pair("lumo://sessions-synced", R"({"folder":")" + folder + "\"}")));

  // Nothing new: no event.
  sync.sync_sessions_and_notify(folder, HarnessId::Claude);
  sync.sync_sessions_and_notify(folder, std::nullopt);
  EXPECT_EQ(events.size(), 1u);

  // Another agent's sync leaves Claude Code's sessions alone; a sync of every agent takes them.
  claude_session("s2", "Add tests");
  sync.sync_sessions_and_notify(folder, HarnessId::Codex);
  EXPECT_FALSE(store::load_session(data, folder, "s2"));
  EXPECT_EQ(events.size(), 1u);
  sync.sync_sessions_and_notify(folder, std::nullopt);
  EXPECT_TRUE(store::load_session(data, folder, "s2"));
  EXPECT_EQ(events.size(), 2u);
  // The index was written back.
  EXPECT_TRUE(std::filesystem::exists(*store::agent_index_path(data)));
}

TEST_F(SessionsSyncTest, TheHourlyRescanOfAProjectIsDueFirstAndThenOnceAnHour) {
  EXPECT_TRUE(sync.once_per_hour(folder));
  // Each folder has its own hour, so asking for another one leaves the project's untouched.
  EXPECT_TRUE(sync.once_per_hour("/other"));
  EXPECT_FALSE(sync.once_per_hour(folder));
  clock.advance(std::chrono::minutes(59));
  // A refused ask doesn't restart the hour. If it did, the ask one minute later, at exactly 60
  // minutes, would be refused too.
  EXPECT_FALSE(sync.once_per_hour(folder));
  clock.advance(std::chrono::minutes(1));
  EXPECT_TRUE(sync.once_per_hour(folder));
  EXPECT_FALSE(sync.once_per_hour(folder));
}

TEST_F(SessionsSyncTest, AgentSessionFoldersAreTheProjectAndItsOwnWorkspaceFolders) {
  const std::filesystem::path worktree = dir / "worktrees" / "feature";
  std::filesystem::create_directories(worktree);
  struct Row {
    const char* id;
    std::string directory;
    bool implicit;
  };
  // "root" and "same" both point at the project and must not add a second entry. "feature" has a
  // "." in its path, which must be resolved, and "gone" names a folder that doesn't exist but is
  // still listed.
  const Row rows[] = {
      {"root", folder, true},
      {"same", folder, false},
      {"feature", (dir / "worktrees" / "." / "feature").string(), false},
      {"gone", (dir / "deleted").string(), false},
  };
  for (const Row& row : rows) {
    records::Workspace workspace;
    workspace.id = row.id;
    workspace.folder = folder;
    workspace.directory = row.directory;
    workspace.implicit = row.implicit;
    store::save_workspace(data, workspace);
  }
  std::vector<std::string> folders = agent_session_folders(data, folder);
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), folder);
  // Only the project's place at the front is fixed, so it is removed and the rest compared in any
  // order.
  folders.erase(folders.begin());
  // The existing worktree is expected with links resolved. The deleted folder has nothing on disk
  // to resolve, so its path is expected as it was given.
  EXPECT_THAT(folders, ::testing::UnorderedElementsAre(std::filesystem::canonical(worktree).string(),
                                                       (dir / "deleted").string()));
}

TEST_F(SessionsSyncTest, TheVoicesListOfPreviousChatsCountsThemAllAndNamesTheSixNewest) {
  EXPECT_EQ(describe_project_sessions(data, index, folder), "There are no previous sessions for this project.");

  records::Workspace root;
  root.id = "main";
  root.folder = folder;
  root.directory = folder;
  root.implicit = true;
  store::save_workspace(data, root);
  for (int i = 0; i < 10; ++i) {
    records::Session chat = store::create_session(data, folder, i % 2 ? "codex" : "claude");
    store::update_session(data, folder, chat.id, [&](records::Session& record) {
      // The last chat, number 9, has no title and belongs to the implicit workspace, so it shows
      // up as "New session" with "workspace root". The others have no workspace and show only
      // their agent.
      record.title = i == 9 ? "" : "Chat " + std::to_string(i);
      // Rising times make the later chats the newer ones, whatever the clock says.
      record.updated = 1000 + i;
      record.workspace_id = i == 9 ? std::optional<std::string>("main") : std::nullopt;
      return store::Save::Yes;
    });
    if (i == 0) {
      EXPECT_EQ(describe_project_sessions(data, index, folder), "1 sessions. Most recent: Chat 0 (claude): idle");
    }
  }
  // All ten are counted, but only the six newest are named, from number 9 (updated at 1009) down
  // to number 4 (1004).
  EXPECT_EQ(describe_project_sessions(data, index, folder),
            "10 sessions. Most recent: New session (codex, workspace root): idle; Chat 8 (claude): idle; "
            "Chat 7 (codex): idle; Chat 6 (claude): idle; Chat 5 (codex): idle; Chat 4 (claude): idle");
}

}  // namespace
}  // namespace lumo::harness
