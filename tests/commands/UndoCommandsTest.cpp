#include "commands/UndoCommands.h"

#include "../harness/ListedAccounts.h"
#include "../workspace/RestoreFixture.h"
#include "CommandFixture.h"
#include "QuitSkip.h"
#include "RecordedAnalytics.h"
#include "commands/RestoreCommands.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/histories/AgentHistoryCut.h"
#include "harness/histories/OpencodeServers.h"
#include "platform/ChildRegistry.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "store/ChatFolders.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "workspace/SnapshotContext.h"
#include "workspace/TurnCheckpoints.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace lumo::commands {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using testing::put_file;

// The time as Claude Code stamps its lines.
std::string claude_stamp(std::uint64_t ms) {
  return fmt::format("{:%FT%T}Z",
                     std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)));
}

// A Claude Code chat working in the project folder, whose turns change files, and the history cut
// its next turn makes.
class UndoCommandsTest : public testing::CommandFixture {
 protected:
  // OpenCode's server is started on the children's thread, to end with Lumo.
  static void SetUpTestSuite() {
    platform::start_child_thread(base::Clock::system(), base::Logger::standard());
  }

  void SetUp() override {
    CommandFixture::SetUp();
    add_undo_commands(*registry);
    add_restore_commands(*registry);
    testing::init_project(repo);
    stand_ins.snapshots = services.get();
    stand_ins.running_turns = &turns;
    stand_ins.analytics = &analytics;
    records::Session chat = store::create_session(data, folder, "claude");
    sid = chat.id;
    store::update_session(data, folder, sid, [](records::Session& s) {
      s.harness_session_id = "s1";
      return store::Save::Yes;
    });
  }

  // A turn as the turn runner makes it, with its lines in Claude Code's session file.
  void run_turn(const std::string& request, const std::string& contents) {
    auto saved = workspace::save_turn_checkpoint(snapshots, locks, folder, sid, repo, request);
    ASSERT_TRUE(saved && *saved);
    clock.advance(std::chrono::seconds(1));
    const std::uint64_t asked = clock.now_unix_ms();
    store::append_transcript_entry(data, folder, sid, Json{{"kind", "user"}, {"text", request}});
    put_file(repo / "file.txt", contents);
    clock.advance(std::chrono::seconds(1));
    store::append_transcript_entry(data, folder, sid, Json{{"kind", "agent"}, {"text", "done"}});
    session_lines += Json{{"type", "user"}, {"message", {{"content", request}}}, {"timestamp", claude_stamp(asked)}}
                         .dump() +
                     "\n" +
                     Json{{"type", "assistant"}, {"uuid", "reply-" + request}, {"timestamp", claude_stamp(asked + 500)}}
                         .dump() +
                     "\n";
    const fs::path file = home.path() / ".claude" / "projects" /
                          harness::plain_folder_key(fs::canonical(repo).string()) / "s1.jsonl";
    fs::create_directories(file.parent_path());
    testing::write_text(file, session_lines);
    clock.advance(std::chrono::seconds(1));
  }

  testing::Reply undo(std::uint64_t n) {
    return call("turn_undo", Json{{"folder", folder}, {"sid", sid}, {"n", n}}.dump());
  }
  testing::Reply redo() { return call("turn_redo", Json{{"folder", folder}, {"sid", sid}}.dump()); }
  std::string read(const fs::path& path) { return fs::exists(path) ? testing::read_text(path) : ""; }
  fs::path chat_dir() { return *store::session_dir(data, folder, sid); }

  testing::TempDir projects;
  fs::path repo = projects / "app";
  std::string folder = repo.string();
  std::unique_ptr<workspace::SnapshotServices> services = snapshot::make_snapshot_services(git, data);
  testing::FakeRunningTurns turns;
  lumo::testing::RecordedAnalytics analytics;
  workspace::SnapshotContext snapshots{data, git, *services};
  workspace::CheckpointLocks locks;
  std::string sid;
  std::string session_lines;

  harness::NoAccounts accounts{home.path()};
  platform::ChildRegistry children{clock, log};
  platform::ProgramContext programs = platform::ProgramContext::native(nullptr, clock, log);
  harness::HistoryCutContext history{data, accounts, programs, children, "0.4.178"};
};

TEST_F(UndoCommandsTest, UndoThenTheNextTurnCutsTheAgentsHistoryAndRedoIsOver) {
  run_turn("one", "one\n");
  run_turn("two", "two\n");
  const std::string transcript_before = read(chat_dir() / "transcript.jsonl");

  auto undone = undo(2);
  ASSERT_TRUE(undone.ok) << undone.body;
  EXPECT_EQ(undone.body, "null");
  EXPECT_EQ(testing::read_text(repo / "file.txt"), "one\n");

  // The next turn starts: the undone turn leaves Claude Code's history and the transcript.
  harness::sync_agent_history_cut(history, folder, sid);
  EXPECT_EQ(store::load_session(data, folder, sid)->claude_resume_at, "reply-one");
  const auto entries = store::read_transcript(data, folder, sid);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2]["kind"], "revert");
  EXPECT_EQ(entries[2]["text"], "Removed the undone turn from this chat — Claude Code won't remember it.");
  const std::string trimmed = read(chat_dir() / "transcript.trimmed.jsonl");
  EXPECT_NE(trimmed.find("\"text\":\"two\""), std::string::npos);
  EXPECT_NE(trimmed.find("\"kind\":\"undo\""), std::string::npos);
  EXPECT_EQ(workspace::read_checkpoints(data, folder, sid).size(), 1u);

  // After a new turn there is nothing left to redo, and nothing changes.
  auto refused = redo();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, "Nothing to redo.");
  EXPECT_EQ(testing::read_text(repo / "file.txt"), "one\n");
  EXPECT_NE(transcript_before, read(chat_dir() / "transcript.jsonl"));
  EXPECT_EQ(analytics.event_actions(), (std::vector<std::string>{"chat_action undo {}", "chat_action redo {}"}));
}

// The fake OpenCode server's starts ("<note>.starts", one process id a line).
std::size_t opencode_starts(const fs::path& note) {
  std::ifstream in(note.string() + ".starts");
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

TEST_F(UndoCommandsTest, AnUndoInAnOpenCodeChatStartsTheServerItsHistoryCutNeeds) {
  // A cut gives up once Lumo quits, and the quit flag lasts for the process: after an earlier quit
  // test in the same process the cut can't run. CTest runs each suite in a process of its own.
  LUMO_SKIP_AFTER_A_QUIT();
  store::update_session(data, folder, sid, [](records::Session& s) {
    s.harness = "opencode";
    s.harness_session_id = "ses_1";
    return store::Save::Yes;
  });
  run_turn("one", "one\n");
  const std::uint64_t second = clock.now_unix_ms();
  run_turn("two", "two\n");
  // OpenCode's own session, as its server lists it.
  auto message = [](const std::string& id, const std::string& role, std::uint64_t created) {
    return Json{{"info", {{"id", id}, {"role", role}, {"time", {{"created", created}}}}}};
  };
  const fs::path scenario = projects / "opencode.json";
  const fs::path note = projects / "opencode.note";
  testing::write_text(scenario, Json{{"start_after_ms", 500},
                                     {"sessions",
                                      {{"ses_1",
                                        {message("m1", "user", second - 1500), message("m2", "assistant", second - 1000),
                                         message("m3", "user", second + 1000), message("m4", "assistant", second + 1500)}}}}}
                                    .dump());
  testing::ListedAccounts listed{home.path()};
  listed.env = {{"FAKE_OPENCODE_SCENARIO", scenario.string()}, {"FAKE_OPENCODE_NOTE", note.string()}};
  programs.search_path = std::string(LUMO_FAKES_DIR) + "/history:/usr/bin:/bin";
  harness::OpencodeServers servers(programs, children, base::Clock::system(), log);
  // The server starts in real time, so its wait is on the real clock too (the test's clock moves
  // as fast as anything sleeps on it).
  const platform::DataFolder real_time{home.path(), base::Clock::system(), log};
  const harness::HistoryCutContext cut{real_time, listed, programs, children, "0.4.178", std::chrono::seconds(20),
                                       &servers};
  stand_ins.history_cut = &cut;

  auto undone = undo(2);
  ASSERT_TRUE(undone.ok) << undone.body;
  // The server starts on its own; its start is seen once its process runs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (opencode_starts(note) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(opencode_starts(note), 1u);

  // The chat's next turn cuts OpenCode's history through the server the undo started.
  harness::sync_agent_history_cut(cut, folder, sid);
  EXPECT_EQ(store::load_session(data, folder, sid)->harness_session_id, "ses_copy1");
  EXPECT_EQ(opencode_starts(note), 1u);
}

TEST_F(UndoCommandsTest, RefusalsReachTheFrontEndAsTheyAre) {
  run_turn("one", "one\n");
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"turn_undo", {{"folder", folder}, {"sid", "nobody"}, {"n", 1}}, "no such chat"},
      {"turn_redo", {{"folder", folder}, {"sid", "nobody"}}, "no such chat"},
      {"turn_undo", {{"folder", folder}, {"sid", sid}, {"n", 2}}, "Only the latest turn can be undone."},
      {"turn_redo", {{"folder", folder}, {"sid", sid}}, "Nothing to redo."},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args.dump());
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.body, c.error) << c.command;
  }
  auto negative = call("turn_undo", Json{{"folder", folder}, {"sid", sid}, {"n", -1}}.dump());
  EXPECT_FALSE(negative.ok);
  EXPECT_NE(negative.body.find("n"), std::string::npos) << negative.body;
  EXPECT_EQ(testing::read_text(repo / "file.txt"), "one\n");
  // Every call that reached its work was recorded, refused or not.
  EXPECT_EQ(analytics.event_actions().size(), 4u);
}

// A chat whose workspace was archived (its folder removed) would run its next turn in the project
// folder; its undo and redo are refused instead of putting the project folder back to a checkpoint
// of the workspace's, which took the user's own files there away.
TEST_F(UndoCommandsTest, AChatWhoseWorkspaceFolderIsGoneLeavesTheProjectFolderAlone) {
  const fs::path workspace = projects / "w1";
  testing::worktree_add(repo, workspace, "lumo/w1");
  records::Workspace record = testing::worktree_record(repo, "w1", "w1", workspace);
  store::save_workspace(data, record);
  store::update_session(data, folder, sid, [](records::Session& s) {
    s.workspace_id = "w1";
    return store::Save::Yes;
  });
  auto saved = workspace::save_turn_checkpoint(snapshots, locks, folder, sid, workspace, "in the workspace");
  ASSERT_TRUE(saved && *saved);
  clock.advance(std::chrono::seconds(1));
  store::append_transcript_entry(data, folder, sid, Json{{"kind", "user"}, {"text", "in the workspace"}});
  put_file(workspace / "file.txt", "the workspace's\n");
  store::append_transcript_entry(data, folder, sid, Json{{"kind", "agent"}, {"text", "done"}});
  clock.advance(std::chrono::seconds(1));

  // Archived: the record says so and the folder is gone.
  testing::fixture_git(repo, {"worktree", "remove", "--force", workspace.string()});
  record.state = "archived";
  store::save_workspace(data, record);
  put_file(repo / "mine.txt", "the user's own work\n");
  const std::string refusal =
      "This chat's workspace folder is gone (archived or removed) — restore the workspace to undo, redo or "
      "revert its turns.";
  const Json revert = {{"folder", folder}, {"sid", sid}, {"n", **saved}};
  for (const testing::Reply& reply : {undo(**saved), redo(), call("checkpoint_revert", revert.dump())}) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, refusal);
  }
  EXPECT_EQ(testing::read_text(repo / "mine.txt"), "the user's own work\n");
}

// A restore that fails on the files answers with its own text, not wrapped: it already says what
// went wrong.
TEST_F(UndoCommandsTest, AFailedRestoreAnswersWithItsOwnText) {
  run_turn("one", "one\n");
  const fs::path checkpoints = chat_dir() / "checkpoints.jsonl";
  Json line = Json::parse(testing::read_text(checkpoints));
  line["commit"] = "0123456789abcdef0123456789abcdef01234567";  // no such commit
  testing::write_text(checkpoints, line.dump() + "\n");

  auto refused = undo(1);
  ASSERT_FALSE(refused.ok);
  EXPECT_FALSE(refused.body.empty());
  EXPECT_FALSE(refused.body.starts_with("Undo couldn't finish")) << refused.body;
  EXPECT_EQ(testing::read_text(repo / "file.txt"), "one\n");
}

}  // namespace
}  // namespace lumo::commands
