// Running a workspace's set-up again through the commands the hub calls, with the app's own set-up
// runner, its side of the set-up over the shell and the question cards: what the project's
// repository carries runs only once the user said yes on a card, and a pull request's branch never
// chooses what runs.
#include "commands/WorkspaceLifecycleCommands.h"

#include "../workspace/WorkspaceFixture.h"
#include "CommandFixture.h"
#include "UnchangeableFolder.h"
#include "commands/AskCommands.h"
#include "commands/ChatCreateCommands.h"
#include "commands/ChatOpenCommands.h"
#include "commands/ShellSetupApp.h"
#include "platform/Analytics.h"
#include "platform/ProcessCommand.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/WorkspaceStore.h"
#include "turn/QuestionFlow.h"
#include "turn/StoreChatFacts.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace lumo::commands {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

class WorkspaceLifecycleCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    // Set-up scripts run in jobs that the children's thread starts, as in the program.
    platform::start_child_thread(base::Clock::system(), testing::fixture_log());
    setup_app.emplace(*shell);
    table.set_app(*setup_app);
    setup_app->set_questions(&flow);
    runner.emplace(workspace::SetupContext{data, git}, table);
    stand_ins.questions = &flow;
    stand_ins.setup_table = &table;
    stand_ins.setup_runner = &*runner;
    add_workspace_lifecycle_commands(*registry);
    add_ask_commands(*registry);
    add_chat_create_commands(*registry);
    add_chat_open_commands(*registry);

    // The project's repository carries a set-up script; a pull request's branch carries another.
    testing::init_project(project);
    testing::write_settings(project, "[scripts]\nsetup = \"touch project-ran\"\n");
    testing::commit_all(project, "settings");
    const fs::path directory = home / "Lumo" / "workspaces" / "app" / "pr-3";
    testing::worktree_add(project, directory, "lumo/pr-3");
    testing::write_settings(directory, "[scripts]\nsetup = \"touch stranger-ran\"\n");
    testing::commit_all(directory, "the pull request's own settings");
    pr = testing::worktree_record(project, "w-pr", "pr-3", directory);
    pr.base_branch = "pr-3";  // made from "pr:3"
    store::save_workspace(data, pr);
    sid = store::create_session(data, project.string(), "claude").id;
    store::update_session(data, project.string(), sid, [&](records::Session& chat) {
      chat.workspace_id = pr.id;
      return store::Save::Yes;
    });
  }
  void TearDown() override {
    // No set-up thread may be left waiting on a card.
    flow.cancel_all_for_quit();
    runner.reset();
    if (setup_app) setup_app->set_questions(nullptr);
    CommandFixture::TearDown();
  }

  std::string chat_args() const { return ordered_json{{"folder", project.string()}, {"sid", sid}}.dump(); }

  // The card now before the user, once the set-up thread has put it up.
  std::optional<turn::CurrentCard> card() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      if (auto current = cards.current_card()) return current;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }
  void answer(const turn::CurrentCard& current, std::string_view label) {
    ordered_json answers = {{"ask_id", current.request.get()["ask_id"]},
                            {"answers", ordered_json::array({{{"selected", ordered_json::array({label})}}})}};
    auto submitted = call("ask_submit", ordered_json{{"answers", answers}}.dump());
    ASSERT_TRUE(submitted.ok) << submitted.body;
  }
  bool ran(const char* file) const { return fs::exists(fs::path(pr.directory) / file); }

  fs::path project = home / "code" / "app";
  records::Workspace pr;
  std::string sid;
  testing::stand_in::DroppedEvents events;
  turn::StoreChatFacts chats{data, nullptr, events};
  testing::stand_in::QuietAsk window;
  turn::AskState cards;
  turn::QuestionFlow flow{cards, window, chats, log};
  platform::NoAnalytics setup_analytics;
  workspace::SetupTable table{setup_analytics};
  std::optional<ShellSetupApp> setup_app;  // over the shell, which SetUp starts
  std::optional<workspace::SetupRunner> runner;
};

TEST_F(WorkspaceLifecycleCommandsTest, RerunningAPullRequestsSetupAsksAboutTheProjectsScriptOnly) {
  auto rerun = call("setup_rerun", chat_args());
  ASSERT_TRUE(rerun.ok) << rerun.body;
  auto asked = card();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->sid, sid);
  const ordered_json& question = asked->request.get()["questions"][0];
  EXPECT_EQ(question["question"], "Run this project's setup script?");
  EXPECT_THAT(question["description"].get<std::string>(), ::testing::HasSubstr("touch project-ran"));
  EXPECT_THAT(question["description"].get<std::string>(), ::testing::Not(::testing::HasSubstr("stranger")));
  EXPECT_EQ(table.state(sid).state, "running");  // the chat's requests wait meanwhile
  EXPECT_TRUE(table.busy(sid));

  answer(*asked, "Don't run it");
  runner->wait_idle();
  EXPECT_FALSE(ran("project-ran"));
  EXPECT_FALSE(ran("stranger-ran"));
  EXPECT_FALSE(table.busy(sid));

  ASSERT_TRUE(call("setup_rerun", chat_args()).ok);
  asked = card();
  ASSERT_TRUE(asked);
  answer(*asked, "Run it");
  runner->wait_idle();
  EXPECT_TRUE(ran("project-ran"));
  EXPECT_FALSE(ran("stranger-ran"));
  EXPECT_EQ(table.state(sid).state, "ok") << ::testing::PrintToString(table.state(sid).output);

  // Agreed to, the same script runs again without a card.
  fs::remove(fs::path(pr.directory) / "project-ran");
  ASSERT_TRUE(call("setup_rerun", chat_args()).ok);
  runner->wait_idle();
  EXPECT_TRUE(ran("project-ran"));
  EXPECT_EQ(cards.card_count(), 0u);
}

// A chat the New chat dialog makes in a new workspace gets that workspace's set-up, whether it
// starts at the default branch or at a branch of its own, as a chat made any other way does.
TEST_F(WorkspaceLifecycleCommandsTest, AChatMadeInANewWorkspaceSetsItUp) {
  testing::fixture_git(project, {"branch", "feature"});
  for (const ordered_json& start : {ordered_json(nullptr), ordered_json("feature")}) {
    auto made = call("session_create", ordered_json{{"folder", project.string()},
                                                    {"harness", "claude"},
                                                    {"workspace", "new"},
                                                    {"start", start},
                                                    {"prompt", ""},
                                                    {"paths", ordered_json::array()}}
                                           .dump());
    ASSERT_TRUE(made.ok) << made.body;
    const ordered_json chat = ordered_json::parse(made.body);
    auto workspace = store::load_workspace(data, project.string(), chat["workspace_id"].get<std::string>());
    ASSERT_TRUE(workspace) << start;
    // The project's script asks the first time; agreed to, it runs without a card after that.
    if (start.is_null()) {
      auto asked = card();
      ASSERT_TRUE(asked);
      EXPECT_EQ(asked->sid, chat["id"]);
      answer(*asked, "Run it");
    }
    runner->wait_idle();
    EXPECT_TRUE(fs::exists(fs::path(workspace->directory) / "project-ran")) << start;
    EXPECT_EQ(table.state(chat["id"].get<std::string>()).state, "ok") << start;
  }
}

// A new workspace whose record the data folder won't take (a full disk, a folder made read-only)
// isn't made: the chat was answered as made in it while no record named it, and its turns ran in
// the project folder, beside a worktree and a branch nothing would ever clear.
TEST_F(WorkspaceLifecycleCommandsTest, ANewWorkspaceWhoseRecordCantBeSavedIsNotMade) {
  testing::fixture_git(project, {"branch", "feature"});
  const std::string worktrees = testing::fixture_git(project, {"worktree", "list", "--porcelain"});
  const std::string branches = testing::fixture_git(project, {"branch", "--list"});
  const auto chats = store::list_sessions(data, project.string()).size();
  const auto records = store::workspaces_dir(data, project.string());
  ASSERT_TRUE(records);
  testing::UnchangeableFolder guard(*records);
  if (!guard.ok()) GTEST_SKIP() << "can't make a folder unchangeable here";

  auto made = call("session_create", ordered_json{{"folder", project.string()},
                                                  {"harness", "claude"},
                                                  {"workspace", "new"},
                                                  {"start", "feature"},
                                                  {"prompt", "Go"},
                                                  {"paths", ordered_json::array()}}
                                         .dump());
  EXPECT_FALSE(made.ok) << made.body;
  EXPECT_THAT(made.body, ::testing::HasSubstr("The workspace's record could not be saved"));
  EXPECT_EQ(testing::fixture_git(project, {"worktree", "list", "--porcelain"}), worktrees);
  EXPECT_EQ(testing::fixture_git(project, {"branch", "--list"}), branches);
  EXPECT_EQ(store::list_sessions(data, project.string()).size(), chats);

  // Made at the default branch, the chat works in the project folder, and says why.
  auto plain = call("session_create", ordered_json{{"folder", project.string()},
                                                   {"harness", "claude"},
                                                   {"workspace", "new"},
                                                   {"prompt", ""},
                                                   {"paths", ordered_json::array()}}
                                          .dump());
  ASSERT_TRUE(plain.ok) << plain.body;
  const ordered_json chat = ordered_json::parse(plain.body);
  EXPECT_EQ(chat["workspace_id"], "main");
  const auto state = table.state(chat["id"].get<std::string>());
  EXPECT_EQ(state.state, "failed");
  EXPECT_THAT(::testing::PrintToString(state.output),
              ::testing::HasSubstr("The workspace's record could not be saved"));
  EXPECT_EQ(testing::fixture_git(project, {"worktree", "list", "--porcelain"}), worktrees);
}

}  // namespace
}  // namespace lumo::commands

namespace lumo::commands {
namespace {

// New workspaces go to the folder "Lumo/workspaces" of the home folder; without a home it is the
// same path relative to where Lumo runs, never a refusal.
TEST_F(WorkspaceLifecycleCommandsTest, WorkspacesGoUnderLumoInTheHomeOrRelativeWithoutOne) {
  auto answer = call("workspaces_where", "{}");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(ordered_json::parse(answer.body), (home / "Lumo" / "workspaces").string());

  platform::DataFolder homeless{std::nullopt, clock, log};
  testing::StandInServices others{homeless, git, runtime, clock, log};
  CommandContext homeless_context = others.context(*shell);
  CommandRegistry homeless_registry(homeless_context);
  add_workspace_lifecycle_commands(homeless_registry);
  others.rewire();
  ASSERT_TRUE(homeless_registry.invoke(testing::make_invocation(replies, 1, "workspaces_where", "{}")));
  auto relative = replies->wait_for(1);
  ASSERT_TRUE(relative && relative->ok) << (relative ? relative->body : "no reply");
  EXPECT_EQ(relative->body, "\"Lumo/workspaces\"");
}

// A folder without git has no workspace of its own to make: a chat asked for in a new one works
// in the folder, and its page tells of no failure (it said the workspace couldn't be made, "not a
// git repository", on every new chat there).
TEST_F(WorkspaceLifecycleCommandsTest, ANewChatInAFolderWithoutGitWorksThereWithoutAFailure) {
  const fs::path notes = home / "code" / "notes";
  fs::create_directories(notes);
  const ordered_json asked = {{"folder", notes.string()}, {"harness", "claude"}, {"workspace", "new"}};
  ordered_json with_request = asked;
  with_request["prompt"] = "";
  with_request["paths"] = ordered_json::array();
  const std::pair<const char*, ordered_json> commands[] = {{"session_create", with_request},
                                                           {"session_new", asked}};
  for (const auto& [command, args] : commands) {
    auto made = call(command, args.dump());
    ASSERT_TRUE(made.ok) << command << ": " << made.body;
    const ordered_json chat = ordered_json::parse(made.body);
    EXPECT_EQ(chat["workspace_id"], "main") << command;
    EXPECT_EQ(table.state(chat["id"].get<std::string>()).state, "none") << command;
  }
}

}  // namespace
}  // namespace lumo::commands
