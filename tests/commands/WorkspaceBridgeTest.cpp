// The workspace commands over the real bridge, the way the hub calls them, on a real project with
// a worktree workspace: list, rename, changes, file reads and saves, the file list, archive and
// delete, with their refusals.
#include "../workspace/WorkspaceFixture.h"
#include "BridgeCommandFixture.h"
#include "BroadcastLog.h"
#include "Eventually.h"
#include "Matchers.h"
#include "RecordedAnalytics.h"
#include "base/Digest.h"
#include "chains/ChainRunner.h"
#include "commands/CheckpointCommands.h"
#include "commands/WorkspaceCommands.h"
#include "commands/WorkspaceFileCommands.h"
#include "commands/WorkspaceLifecycleCommands.h"
#include "platform/Analytics.h"
#include "platform/ProcessCommand.h"
#include "records/Chains.h"
#include "snapshot/Services.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"
#include "workspace/RootWorkspace.h"
#include "workspace/SetupConsent.h"
#include "workspace/SetupTable.h"
#include "workspace/UserEdits.h"
#include "workspace/WorkspaceArchive.h"
#include "workspace/WorkspaceRestores.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace lumo::commands {
namespace {

namespace fs = std::filesystem;
using WbJson = nlohmann::json;

// Gives each test a real git project `repo` and a worktree `tree` on the branch lumo/nile, known
// to the store as w1. Requests go in over the bridge, while the results are also checked on disk,
// in the store and in git, so a right answer with a wrong effect still fails.
class WorkspaceBridgeTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    // These four are built in this order because each of the later ones takes an earlier one: the
    // restores use the snapshots, the removal uses both, and the archive uses the removal.
    snapshots = snapshot::make_snapshot_services(git, data);
    restores.emplace(data, git, *snapshots);
    removal.emplace(workspace::RemovalContext{{data, git, *snapshots}, *restores, {}});
    archive.emplace(*removal);
    stand_ins.user_edits = &edits;
    stand_ins.snapshots = snapshots.get();
    stand_ins.removal = &*removal;
    stand_ins.archiver = &*archive;
    add_workspace_commands(*registry);
    add_workspace_file_commands(*registry);
    add_workspace_lifecycle_commands(*registry);
    add_checkpoint_commands(*registry);
    start_bridge();

    testing::init_project(repo);
    testing::worktree_add(repo, tree, "lumo/nile");
    // The worktree alone is just a folder to git; this record is what makes it a workspace that
    // the commands find by the id w1.
    store::save_workspace(data, testing::worktree_record(repo, "w1", "nile", tree));
  }

  // Adds the folder and the id that the workspace commands share to a command's own arguments.
  // They are written last, so a folder or id already in `more` is replaced; another workspace is
  // named through the second parameter.
  WbJson ws(WbJson more = WbJson::object(), std::string id = "w1") {
    more["folder"] = repo.string();
    more["id"] = id;
    return more;
  }

  testing::TempDir projects;
  // Both paths are made from `projects`, so they have to be declared after it.
  fs::path repo = projects / "app";
  fs::path tree = projects / "nile";
  workspace::UserEditTable edits;
  // Members are destroyed in reverse order, so the archive goes first and the snapshots last.
  // Moving one of these four lines up or down could leave an object alive longer than what it was
  // built on.
  std::unique_ptr<workspace::SnapshotServices> snapshots;
  std::optional<workspace::WorkspaceRestores> restores;
  std::optional<workspace::RemovalContext> removal;
  std::optional<workspace::WorkspaceArchive> archive;
};

TEST_F(WorkspaceBridgeTest, ListRenameChangesAndSave) {
  WbJson list = value("workspaces_list", WbJson{{"folder", repo.string()}});
  // One record was saved, yet two come back: the project folder itself is listed first, as "main".
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "main");
  EXPECT_EQ(list[1]["id"], "w1");

  // The name is trimmed, put in lower case and its inner space becomes a dash; the reply holds the
  // name as stored, not as typed.
  EXPECT_EQ(value("workspace_rename", ws({{"name", "  Big River "}}))["name"], "big-river");

  testing::write_text(tree / "README", "hello\nworld\n");
  fs::create_directories(tree / "src");
  testing::write_text(tree / "src" / "new.txt", "n\n");
  WbJson changes = value("workspace_changes", ws());
  // The new file was never added to git and still counts as a change, next to the edited README.
  ASSERT_EQ(changes.size(), 2u) << changes.dump();
  EXPECT_EQ(changes[0]["path"], "README");
  // The committed README is "hello\n", so "hello\nworld\n" is one line more.
  EXPECT_EQ(changes[0]["added"], 1);

  WbJson file = value("workspace_file", ws({{"path", "README"}}));
  EXPECT_EQ(file["base"], "hello\n");
  EXPECT_EQ(file["current"], "hello\nworld\n");
  // The hash stands for the content as it was read. Handing it back as expectHash lets the save
  // find out whether the file has changed in between.
  const std::string hash = file["hash"];
  WbJson saved = value("workspace_file_save", ws({{"path", "README"}, {"text", "bye\n"}, {"expectHash", hash}}));
  EXPECT_EQ(testing::read_text(tree / "README"), "bye\n");
  // A save answers with a string of 16 characters, not with null.
  EXPECT_EQ(saved.get<std::string>().size(), 16u);
  // The old hash no longer matches: nothing is written.
  EXPECT_EQ(error("workspace_file_save", ws({{"path", "README"}, {"text", "again\n"}, {"expectHash", hash}})),
            "changed-on-disk");
  EXPECT_EQ(testing::read_text(tree / "README"), "bye\n");

  EXPECT_EQ(value("workspace_files", ws()), (WbJson::array({"README", "src/new.txt"})));
  // The tree shows one level with folders ahead of files, so "src" comes before README.
  EXPECT_EQ(value("workspace_tree", ws({{"dir", ""}}))[0]["name"], "src");
}

TEST_F(WorkspaceBridgeTest, PathsNeverLeaveTheWorkspace) {
  // This link lies inside the worktree and points to the folder above it. The path
  // "out/secret.txt" has no ".." in it, so it can be refused only by following the link, which the
  // last case checks.
  fs::create_directory_symlink(projects.path(), tree / "out");
  testing::write_text(projects / "secret.txt", "keep\n");
  // "a/../../secret.txt" goes one level down and two up, so it ends outside although it starts
  // with an ordinary name. An absolute path and an empty one share a message, since neither names
  // something inside the workspace.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"../secret.txt", "paths may not leave the workspace"},
      {"a/../../secret.txt", "paths may not leave the workspace"},
      {"/etc/passwd", "a path inside the workspace is needed"},
      {"", "a path inside the workspace is needed"},
      {"out/secret.txt", "that path leads outside the workspace"},
  };
  for (const Case& c : cases) {
    // Each path is tried for saving and for reading, and both have to give the same refusal.
    EXPECT_EQ(error("workspace_file_save", ws({{"path", c.path}, {"text", "x"}})), c.error) << c.path;
    EXPECT_EQ(error("workspace_file", ws({{"path", c.path}})), c.error) << c.path;
  }
  EXPECT_EQ(testing::read_text(projects / "secret.txt"), "keep\n");
}

TEST_F(WorkspaceBridgeTest, ArchiveThenDeleteWithItsChat) {
  records::Session chat;
  chat.id = "c1";
  chat.folder = repo.string();
  chat.harness = "claude";
  chat.workspace_id = "w1";
  chat.created = 1;
  chat.updated = 1;
  store::save_session(data, repo.string(), chat);
  // A file that git doesn't know yet, so that archiving has uncommitted work to deal with.
  testing::write_text(tree / "work.txt", "w\n");

  workspace::ensure_root_workspace(git, data, repo.string());
  WbJson archived = value("workspace_archive", ws());
  EXPECT_EQ(archived["state"], "archived");
  EXPECT_FALSE(fs::exists(tree / "work.txt"));
  EXPECT_EQ(error("workspace_archive", ws({}, "main")), "the root workspace can't be archived");

  EXPECT_EQ(error("workspace_delete", ws({}, "main")), "the project folder itself can't be deleted");
  // A request waiting for the chat goes with it, and the chat takes no new turn.
  stand_ins.request_queue->queue_chat_request("c1", "Waiting.", {});
  // The workspace is archived by now and its files are gone from the folder; deleting it works all
  // the same.
  EXPECT_TRUE(value("workspace_delete", ws()).is_null());
  EXPECT_FALSE(store::load_workspace(data, repo.string(), "w1"));
  EXPECT_FALSE(store::load_session(data, repo.string(), "c1"));
  EXPECT_TRUE(stand_ins.request_queue->chat_queue_get("c1").empty());
  EXPECT_TRUE(stand_ins.turns->chat_closed("c1"));
  // The last files stay reachable in git.
  EXPECT_NE(testing::fixture_git(repo, {"for-each-ref", "refs/lumo-removed/"}), "");
  // A delete that comes after the first has finished finds no record and is refused. One that
  // arrives while the first is under way is answered as done, as a later test shows.
  EXPECT_EQ(error("workspace_delete", ws()), "no such workspace");
}

// The workspace's deletion takes its chats with it, the chat of a chain's current step among them:
// that chain is cancelled, as a deletion of the chat alone cancels it, where it stayed running out
// of sight for good (its bar shows only in that chat, and its next step's chat is made from it).
TEST_F(WorkspaceBridgeTest, DeletingAWorkspaceCancelsTheChainOfAStepInItsChats) {
  testing::BroadcastLog events;
  lumo::testing::RecordedAnalytics analytics;
  std::optional<chains::ChainRunner> runner;
  runner.emplace(chains::ChainServices{data, clock, log, events, analytics, *stand_ins.turns,
                                       *stand_ins.voice, *stand_ins.active_chat});
  stand_ins.chains = &*runner;
  stand_ins.rewire();
  struct Detach {
    testing::StandInServices& stand_ins;
    ~Detach() {
      stand_ins.chains = nullptr;
      stand_ins.rewire();
    }
  } detach{stand_ins};
  records::Session chat = store::create_session(data, repo.string(), "codex");
  // The chat is tied to w1 by this field, which is how the deletion of the workspace comes to take
  // it along.
  chat.workspace_id = "w1";
  store::save_session(data, repo.string(), chat);
  records::ChainStep plan{.agent = "claude", .part = "plan it"};
  plan.status = "done";
  records::ChainStep build{.agent = "codex", .part = "build it"};
  // The step holds the chat's id, the link by which the chain is found when that chat goes.
  build.sid = chat.id;
  build.status = "waiting";
  // `current` counts from 0, so 1 is the build step. The plan step is done and has no chat, which
  // leaves the build step as the one to cancel.
  const records::Chain chain{.id = "ch-0a0b0c0d",
                             .folder = repo.string(),
                             .job = "the job",
                             .steps = {plan, build},
                             .current = 1,
                             .status = "running"};
  // The runner already exists when the file is written, so the cancelling has to work from the
  // file and not from something loaded at the start.
  testing::write_text(home / ".lumo" / "chains.json", *records::write_chains_json({chain}));

  EXPECT_TRUE(value("workspace_delete", ws()).is_null());
  // Joined before the file is read back, so that the runner has finished its work by then.
  runner->join();
  const auto after = records::parse_chains_json(testing::read_text(home / ".lumo" / "chains.json"));
  ASSERT_TRUE(after && after->size() == 1u);
  EXPECT_EQ(after->front().status, "cancelled");
  EXPECT_EQ(after->front().steps[1].status, "cancelled");
  EXPECT_FALSE(store::load_session(data, repo.string(), chat.id));
  // With no path for the chat, value_or gives an empty one, which doesn't exist either, so both a
  // missing folder and an unknown one pass.
  EXPECT_FALSE(fs::exists(store::chat_folder_path(data, repo.string(), chat.id).value_or("")))
      << "the chain's entry doesn't bring the deleted chat's folder back";
}

// A double click on delete, or a delete and an archive from two pages, while the project's archive
// script holds the first: the second delete waits and answers as done, an archive is refused in
// plain words, and so is a delete while an archive runs.
TEST_F(WorkspaceBridgeTest, ADeleteOrArchiveDuringAnotherAnswersInPlainWords) {
  // The archive script runs in a job that the children's thread starts, as in the program.
  platform::start_child_thread(base::Clock::system(), testing::fixture_log());
  // It holds the first removal while the test holds its file, and goes on at the test's end.
  const fs::path started = projects / "archive-started";
  // Both marker files lie beside the project and the worktree, so removing the worktree doesn't
  // take them away.
  const fs::path hold = projects / "archive-hold";
  // The script makes `started` to show that it runs, loops while `hold` exists, and removes
  // `started` on its way out. That last step lets the same file announce the second run further
  // down.
  const std::string script = "touch '" + started.string() + "'; while [ -e '" + hold.string() +
                             "' ]; do sleep 0.02; done; rm '" + started.string() + "'";
  // If an ASSERT ends the test early, this still removes the file, and the script doesn't loop on
  // for good. After a normal end the file is already gone, and removing a missing file does
  // nothing.
  struct LetGo {
    fs::path hold;
    ~LetGo() { fs::remove(hold); }
  } let_go{hold};
  testing::write_settings(repo, "[scripts]\narchive = \"" + script + "\"\n");
  // The consent is given for the digest of the script's exact text, so it has to be taken from the
  // same string that went into the settings.
  ASSERT_THAT(workspace::allow_project_script(workspace::SetupContext{data, git}, repo.string(),
                                              base::sha256_hex(script)),
              testing::IsOk());
  const std::string args = ws().dump();
  // Sends a request and doesn't wait for its answer, so that several can be under way at once. The
  // id is what reply() later picks the answer by.
  auto start = [&](std::uint64_t id, std::string command) {
    stand_ins.rewire();
    ASSERT_TRUE(registry->invoke(testing::make_invocation(replies, id, std::move(command), args)));
  };
  // An answer that never comes turns into a failed reply with a text of its own, so the checks
  // below report it instead of reading an empty optional.
  auto reply = [&](std::uint64_t id) {
    return replies->wait_for(id).value_or(testing::Reply{id, false, "no reply"});
  };
  const std::string waits = "[lumo] workspace w1: a second deletion waits for the one under way";

  testing::write_text(hold, "");
  start(1, "workspace_delete");
  // The first deletion has to be inside the script before the others are sent; otherwise one of
  // them could come first.
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(started); }));
  start(2, "workspace_delete");
  start(3, "workspace_archive");
  // `hold` still exists here, so this answer also shows that the archive is refused at once and
  // doesn't wait for the deletion.
  EXPECT_EQ(reply(3).body, "this workspace is being deleted");
  // Seeing the line in the log proves that the second deletion is waiting before the script is let
  // go. Without this it could arrive after the first had finished and be told that there is no
  // such workspace.
  EXPECT_TRUE(testing::eventually([&] { return std::ranges::count(log.lines(), waits) == 1; }));
  fs::remove(hold);
  for (std::uint64_t id : {1u, 2u}) {
    EXPECT_TRUE(reply(id).ok) << id << ": " << reply(id).body;
    EXPECT_EQ(reply(id).body, "null") << id;
  }
  EXPECT_FALSE(store::load_workspace(data, repo.string(), "w1"));

  // A delete while an archive runs.
  testing::worktree_add(repo, tree, "lumo/nile2");
  // The record is gone with the deletion, so a new worktree at the same path is saved under the
  // same id for the second half.
  store::save_workspace(data, testing::worktree_record(repo, "w1", "nile", tree));
  testing::write_text(hold, "");
  start(4, "workspace_archive");
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(started); }));
  start(5, "workspace_delete");
  // The delete is turned away while the script is still held, unlike a second delete, which waits.
  EXPECT_EQ(reply(5).body, "this workspace is being archived");
  fs::remove(hold);
  EXPECT_TRUE(reply(4).ok) << reply(4).body;
  const auto archived = store::load_workspace(data, repo.string(), "w1");
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->state, "archived");
}

TEST_F(WorkspaceBridgeTest, BadArgumentsChangeNothing) {
  // 1 << 20 is 1,048,576 characters: an overlong name or id has to get the same plain refusal as
  // any other bad one.
  const std::string huge(1 << 20, 'x');
  // The cases cover missing keys, wrong types, names out of range and ids that are unknown or hold
  // path parts. An id such as "../w1" is answered like an unknown one, so w1 can't be reached by a
  // roundabout spelling.
  struct Case {
    const char* command;
    WbJson args;
    std::string error;
  } cases[] = {
      {"workspaces_list", WbJson::object(),
       "invalid args `folder` for command `workspaces_list`: command workspaces_list missing required key folder"},
      {"workspace_rename", WbJson{{"folder", repo.string()}, {"id", "w1"}, {"name", 3}},
       "invalid args `name` for command `workspace_rename`: invalid type: integer `3`, expected a string"},
      {"workspace_rename", ws({{"name", "x"}}), "a workspace name needs 2–32 letters or digits"},
      {"workspace_rename", ws({{"name", huge}}), "a workspace name needs 2–32 letters or digits"},
      {"workspace_rename", ws({{"name", "ok"}}, "../w1"), "no such workspace"},
      {"workspace_changes", ws({}, "nope"), "no such workspace"},
      {"workspace_changes", ws({}, huge), "no such workspace"},
      {"workspace_files", ws({}, "../../w1"), "no such workspace"},
      {"workspace_file_save", ws({{"path", "a"}}),
       "invalid args `text` for command `workspace_file_save`: command workspace_file_save missing required key text"},
      {"workspace_file_save", ws({{"path", "a"}, {"text", "t"}}, "gone"), "no such workspace"},
      {"workspace_delete", ws({}, "gone"), "no such workspace"},
      {"workspace_delete", WbJson{{"folder", repo.string()}, {"id", nullptr}},
       "invalid args `id` for command `workspace_delete`: invalid type: null, expected a string"},
      {"workspace_archive", ws({}, "../w1"), "no such workspace"},
      {"turn_diff", ws({{"sid", "c1"}, {"n", 0}}), "That turn has no snapshot."},
      {"branch_prefix_check", WbJson{{"kind", "custom"}, {"text", ""}},
       "Type how branch names should start, or choose None."},
  };
  // The arguments are cut to 120 characters, so that a failure with the huge string stays
  // readable.
  for (const Case& c : cases)
    EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump().substr(0, 120);
  // After all the refusals the workspace has its old name and its files, and the path "a" named in
  // the refused saves was never made.
  auto w1 = store::load_workspace(data, repo.string(), "w1");
  ASSERT_TRUE(w1);
  EXPECT_EQ(w1->name, "nile");
  EXPECT_TRUE(fs::exists(tree / "README"));
  EXPECT_FALSE(fs::exists(tree / "a"));
}

TEST_F(WorkspaceBridgeTest, BranchPrefixChoices) {
  // "Feature" is put in lower case and gets a slash, while "feat-" already ends in a separator and
  // stays as it is. "none" ignores its text, and an unknown kind falls back to "lumo/".
  struct Case {
    const char* kind;
    const char* text;
    const char* prefix;
  } cases[] = {{"custom", "Feature", "feature/"}, {"custom", "feat-", "feat-"}, {"none", "x", ""}, {"odd", "", "lumo/"}};
  for (const Case& c : cases)
    EXPECT_EQ(value("branch_prefix_check", WbJson{{"kind", c.kind}, {"text", c.text}}), c.prefix) << c.kind << c.text;
  // Just the end of the path is compared, as the part ahead of it depends on where the test's home
  // lies.
  EXPECT_TRUE(value("workspaces_where", WbJson::object()).get<std::string>().ends_with("/Lumo/workspaces"));
}

}  // namespace
}  // namespace lumo::commands

namespace lumo::commands {
namespace {

TEST_F(WorkspaceBridgeTest, SetupStatusAndGoingOnAfterAFailure) {
  platform::NoAnalytics analytics;
  workspace::SetupTable table{analytics};
  stand_ins.setup_table = &table;
  const WbJson chat = {{"folder", repo.string()}, {"sid", "c1"}};
  // A chat that the table has never heard of is no error: its state is "none", with no output and
  // null for the code and the time.
  EXPECT_EQ(value("setup_status", chat),
            (WbJson{{"state", "none"}, {"output", WbJson::array()}, {"code", nullptr}, {"secs", nullptr}}));
  table.begin("c1", "Setting up");
  table.append_line("c1", "npm ci");
  table.update("c1", "failed", 3, workspace::SetupFailure{});
  EXPECT_EQ(value("setup_status", chat)["state"], "failed");
  // A failed setup still counts as busy; it is setup_continue that frees the chat.
  EXPECT_TRUE(table.busy("c1"));
  EXPECT_TRUE(value("setup_continue", chat).is_null());
  EXPECT_FALSE(table.busy("c1"));
  // Going on drops the whole entry, its output and exit code included, so the status is the same
  // as before any setup began.
  EXPECT_EQ(value("setup_status", chat),
            (WbJson{{"state", "none"}, {"output", WbJson::array()}, {"code", nullptr}, {"secs", nullptr}}));
  EXPECT_EQ(error("setup_continue", WbJson{{"folder", repo.string()}, {"sid", "../c1"}}), "no such chat");
}

// The Setup tab's poll is answered while the event loop is busy with something else.
TEST_F(WorkspaceBridgeTest, SetupStatusIsAnsweredWhileTheLoopIsBusy) {
  platform::NoAnalytics analytics;
  workspace::SetupTable table{analytics};
  table.begin("c1", "Setting up");
  // The table is a local of this test, so the earlier pointer is kept here and put back at the
  // end.
  workspace::SetupTable* const stand_in = stand_ins.setup_table;
  stand_ins.setup_table = &table;
  stand_ins.rewire();
  // The loop is held until the test lets it go (at the latest after 10 s, so that a poll that
  // waits for the loop is answered late rather than never).
  std::promise<void> release;
  std::promise<void> held;
  // Shared with the posted job, which writes the flag after its wait and so may still need it when
  // the test has moved on.
  auto holding = std::make_shared<std::atomic<bool>>(true);
  // share() makes the future copyable; a plain std::future would make the closure one that can
  // only be moved. `held` can be taken by reference, as the test waits for it before going on.
  shell->post([&held, holding, until = release.get_future().share()] {
    held.set_value();
    until.wait_for(std::chrono::seconds(10));
    holding->store(false);
  });
  // Makes sure that the loop is really stuck in the job before the poll is sent; otherwise the
  // poll could be answered ahead of it.
  held.get_future().wait();
  const WbJson frame = invoke("setup_status", {{"folder", repo.string()}, {"sid", "c1"}});
  // Read before the release, so true means that the answer came while the job still held the loop.
  // A poll that had to wait for the loop would come back after the 10 seconds, when the job has
  // already set the flag to false.
  const bool answered_while_held = holding->load();
  release.set_value();
  EXPECT_TRUE(answered_while_held);
  EXPECT_EQ(frame["ok"], true) << frame.dump();
  EXPECT_EQ(frame["value"]["state"], "running");
  EXPECT_EQ(frame["value"]["label"], "Setting up");
  // The loop goes on afterwards: a command of the loop is answered again.
  EXPECT_EQ(error("setup_continue", WbJson{{"folder", repo.string()}, {"sid", "../c1"}}), "no such chat");
  stand_ins.setup_table = stand_in;
}

}  // namespace
}  // namespace lumo::commands
