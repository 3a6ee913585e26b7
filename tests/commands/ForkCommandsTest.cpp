// Forking a chat at a turn, handing a chat to another agent and changing a chat's agent in place,
// over the command bridge, on real repositories.
#include "commands/ForkCommands.h"

#include "../platform/TurnTestSupport.h"
#include "../workspace/WorkspaceFixture.h"
#include "CommandFixture.h"
#include "Matchers.h"
#include "UnchangeableFolder.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/accounts/AccountEnv.h"
#include "platform/ChildRegistry.h"
#include "platform/ProcessCommand.h"
#include "platform/ProgramContext.h"
#include "snapshot/HandoffContext.h"
#include "snapshot/Services.h"
#include "store/ChatFolders.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "turn/AgentSwitch.h"
#include "turn/TurnNeighbours.h"
#include "turn/VoiceChatChanges.h"
#include "workspace/SetupRun.h"
#include "workspace/TurnCheckpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// What the live voice was told as project context: (route or "-", text).
class RecordingVoice final : public turn::VoiceRelay {
 public:
  void post_project_context(std::optional<std::string> route, std::string text) override {
    told.emplace_back(route.value_or("-"), std::move(text));
  }
  std::vector<std::pair<std::string, std::string>> told;
};

class ForkCommandsTest : public testing::CommandFixture {
 protected:
  void SetUp() override {
    CommandFixture::SetUp();
    add_fork_commands(*registry);
    testing::init_project(repo);
    store::save_workspace(data, testing::workspace_at(repo));
    stand_ins.snapshots = services.get();
    stand_ins.turns = &world.turns;
    stand_ins.analytics = &analytics;
    stand_ins.active_chat = &active;

    records::Session chat = store::create_session(data, folder, "claude");
    sid = chat.id;
    store::update_session(data, folder, sid, [](records::Session& s) {
      s.title = "Login page (fork)";
      s.model = "opus";
      s.workspace_id = "main";
      return store::Save::Yes;
    });
    // Two turns, each with its checkpoint taken before its request.
    first = turn("first request", "one", {});
    clock.advance(std::chrono::seconds(1));
    second = turn("second request", "two", {"/p/x.png", "/p/y.txt"});
  }

  // Saves the checkpoint, records the request and the reply, then changes a.txt; the request's ts.
  std::uint64_t turn(const std::string& request, const std::string& content, const std::vector<std::string>& files) {
    const workspace::SnapshotContext snap{data, git, *services};
    auto n = workspace::save_turn_checkpoint(snap, locks, folder, sid, repo, request);
    EXPECT_TRUE(n && *n);
    const std::uint64_t at = clock.now_unix_ms() + 10;
    Json user = {{"kind", "user"}, {"text", request}, {"ts", at}};
    if (!files.empty()) user["attachments"] = files;
    store::append_transcript_note(data, folder, sid,
                                  {user,
                                   {{"kind", "steer"}, {"text", "left out"}, {"ts", at + 5}},
                                   {{"kind", "agent"}, {"text", "reply to " + request}, {"ts", at + 10}}});
    write_text(repo / "a.txt", content);
    return at;
  }

  testing::Reply fork_at(std::uint64_t at, std::string_view mode, const std::string& chat = "") {
    return call("chat_fork",
                Json{{"folder", folder}, {"sid", chat.empty() ? sid : chat}, {"at", at}, {"mode", mode}}.dump());
  }
  // The new chat of a successful fork, with its reply.
  records::Session forked(const testing::Reply& reply, Json* body = nullptr) {
    EXPECT_TRUE(reply.ok) << reply.body;
    Json parsed = Json::parse(reply.body);
    if (body) *body = parsed;
    auto chat = store::load_session(data, folder, parsed["session"]["id"].get<std::string>());
    EXPECT_TRUE(chat);
    return chat.value_or(records::Session{});
  }
  fs::path directory_of(const records::Session& chat) {
    auto workspace = store::load_workspace(data, folder, chat.workspace_id.value_or(""));
    EXPECT_TRUE(workspace);
    return workspace ? fs::path(workspace->directory) : fs::path();
  }
  std::vector<std::string> kinds_of(const std::string& chat) {
    std::vector<std::string> kinds;
    for (const Json& entry : store::read_transcript(data, folder, chat))
      kinds.push_back(entry.value("kind", ""));
    return kinds;
  }
  std::string worktrees() { return testing::fixture_git(repo, {"worktree", "list", "--porcelain"}); }

  testing::TempDir projects;
  fs::path repo = projects / "app";
  std::string folder = repo.string();
  std::unique_ptr<workspace::SnapshotServices> services = snapshot::make_snapshot_services(git);
  workspace::CheckpointLocks locks;
  testing::TurnWorld world{clock};
  testing::RecordingAnalytics analytics;
  turn::PlainActiveChat active;
  std::string sid;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

TEST_F(ForkCommandsTest, AfterAReplyTheNewChatStartsFromTheNextTurnsFiles) {
  Json body;
  const records::Session chat = forked(fork_at(first + 10, "after"), &body);
  EXPECT_TRUE(body["draft"].is_null());
  EXPECT_EQ(body["attachments"], Json::array());
  EXPECT_EQ(active.active_chat_id(), chat.id);

  EXPECT_EQ(read_text(directory_of(chat) / "a.txt"), "one");
  EXPECT_EQ(read_text(repo / "a.txt"), "two");
  EXPECT_EQ(chat.title, "Login page");
  EXPECT_EQ(chat.title_source, "handoff");
  EXPECT_EQ(chat.model, "opus");
  EXPECT_EQ(chat.harness, "claude");
  EXPECT_EQ(chat.msg_count, 1u);
  EXPECT_FALSE(chat.harness_session_id);
  // No agent session to copy: nothing to forget, so the short note alone.
  EXPECT_EQ(chat.pending_note, "(Lumo: this chat is a fork of “Login page (fork)” — you now work in " +
                                   directory_of(chat).string() +
                                   ", a new workspace whose files are as they were right after the last reply "
                                   "above. Work only in this folder; paths you saw earlier point at the original "
                                   "chat's workspace.)");
  EXPECT_EQ(kinds_of(chat.id), (std::vector<std::string>{"user", "agent", "fork"}));
  EXPECT_EQ(store::read_transcript(data, folder, chat.id).back()["text"],
            "Forked from “Login page (fork)” after this reply — Claude Code remembers the conversation up to here.");
  EXPECT_EQ(kinds_of(sid).size(), 6u);
  EXPECT_EQ(analytics.events.front(), R"({"event":"chat_action","action":"fork_after"})");
  EXPECT_EQ(analytics.events.back(), R"({"event":"chat_created","harness":"claude","new_workspace":true,"via":"fork",)"
                                     R"("chat":")" + chat.id + R"("})");
}

// A chat whose agent session began after the fork point (its earlier session couldn't be
// reopened, so a new one got the conversation as text) has no turn of that session to copy: the
// fork's agent gets the conversation up to the fork point, instead of a new session without it.
TEST_F(ForkCommandsTest, ASessionThatBeganAfterTheForkPointHandsTheConversationOver) {
  store::update_session(data, folder, sid, [](records::Session& s) {
    s.harness_session_id = "later-session";
    return store::Save::Yes;
  });
  const fs::path file = *data.home() / ".claude/projects/-elsewhere/later-session.jsonl";
  fs::create_directories(file.parent_path());
  write_text(
      file,
      R"({"type":"user","uuid":"u-1","timestamp":"2099-01-01T00:00:00.000Z","message":{"role":"user","content":"second request"}})"
      "\n"
      R"({"type":"assistant","uuid":"a-1","timestamp":"2099-01-01T00:00:01.000Z","message":{"role":"assistant","content":"reply to second request"}})"
      "\n");
  // Claude Code's files in the fixture's home.
  const harness::NoAccounts accounts{*data.home()};
  platform::ProgramContext programs = platform::ProgramContext::native(nullptr, clock, log);
  platform::ChildRegistry children{clock, log};
  const harness::HistoryCutContext cut{data, accounts, programs, children, "0.4.178"};
  stand_ins.history_cut = &cut;
  stand_ins.rewire();

  const records::Session chat = forked(fork_at(first + 10, "after"));
  EXPECT_FALSE(chat.harness_session_id);
  ASSERT_TRUE(chat.pending_note);
  EXPECT_NE(chat.pending_note->find("[Handoff] This chat is a fork of a chat that Claude Code"),
            std::string::npos)
      << *chat.pending_note;
  EXPECT_NE(read_text(directory_of(chat) / ".lumo-uploads" / snapshot::handoff_file_name(sid))
                .find("reply to first request"),
            std::string::npos);
  EXPECT_EQ(store::read_transcript(data, folder, chat.id).back()["text"],
            "Forked from “Login page (fork)” after this reply — Claude Code starts fresh with the "
            "conversation up to "
            "here as text.");
}

TEST_F(ForkCommandsTest, TheNewWorkspaceIsSetUpForTheNewChat) {
  // Set-up scripts run in jobs that the children's thread starts, as in the program.
  platform::start_child_thread(base::Clock::system(), testing::fixture_log());
  testing::make_executable(repo / ".lumo" / "setup.sh", "pwd > setup-ran.txt\n");
  write_text(repo / ".env", "KEY=1\n");
  testing::RecordingSetupApp setup_app;
  workspace::SetupTable table{setup_app};
  setup_app.agree = true;  // to the project's script, asked about once
  table.set_app(setup_app);
  workspace::SetupRunner runner({data, git}, table);
  stand_ins.setup_runner = &runner;

  const records::Session chat = forked(fork_at(first + 10, "after"));
  runner.wait_idle();
  const fs::path directory = directory_of(chat);
  EXPECT_EQ(read_text(directory / "setup-ran.txt"), directory.string() + "\n");
  EXPECT_EQ(read_text(directory / ".env"), "KEY=1\n");
  EXPECT_EQ(table.state(chat.id).state, "ok") << ::testing::PrintToString(table.state(chat.id).output);
  EXPECT_EQ(setup_app.next_steps, (std::vector<std::pair<std::string, std::string>>{{folder, chat.id}}));
  // The set-up's end follows the fork's own entries.
  EXPECT_EQ(kinds_of(chat.id), (std::vector<std::string>{"user", "agent", "fork", "setup"}));
  EXPECT_EQ(store::read_transcript(data, folder, chat.id).back()["status"], "ok");
  EXPECT_EQ(setup_app.asked.size(), 1u);
}

TEST_F(ForkCommandsTest, BeforeAMessageTheMessageComesBackAndTheAgentGetsTheConversation) {
  store::update_session(data, folder, sid, [](records::Session& s) {
    s.harness_session_id = "claude-session";
    s.claude_resume_at = "uuid-1";
    return store::Save::Yes;
  });
  Json body;
  const records::Session chat = forked(fork_at(second, "before"), &body);
  EXPECT_EQ(body["draft"], "second request");
  EXPECT_EQ(body["attachments"], Json({"/p/x.png", "/p/y.txt"}));
  EXPECT_EQ(read_text(directory_of(chat) / "a.txt"), "one");
  EXPECT_EQ(kinds_of(chat.id), (std::vector<std::string>{"user", "agent", "fork"}));
  // Without a way to copy the agent's session, it starts fresh with the conversation as text.
  EXPECT_FALSE(chat.harness_session_id);
  EXPECT_FALSE(chat.claude_resume_at);
  ASSERT_TRUE(chat.pending_note);
  EXPECT_NE(chat.pending_note->find("before the message below. Work only in this folder;"), std::string::npos);
  EXPECT_NE(chat.pending_note->find("chat's workspace.)\n\n[Handoff] This chat is a fork of a chat that Claude Code"),
            std::string::npos);
  EXPECT_NE(chat.pending_note->find("(2 messages, oldest first)"), std::string::npos);
  EXPECT_TRUE(fs::exists(directory_of(chat) / ".lumo-uploads" / snapshot::handoff_file_name(sid)));
  EXPECT_EQ(store::read_transcript(data, folder, chat.id).back()["text"],
            "Forked from “Login page (fork)” before your message — Claude Code starts fresh with the conversation "
            "up to here as text.");
}

TEST_F(ForkCommandsTest, AfterTheLastReplyTheFilesAreTakenAsTheyAreNow) {
  const records::Session chat = forked(fork_at(second + 10, "after"));
  EXPECT_EQ(read_text(directory_of(chat) / "a.txt"), "two");
  EXPECT_EQ(kinds_of(chat.id), (std::vector<std::string>{"user", "agent", "user", "agent", "fork"}));
  EXPECT_EQ(chat.msg_count, 2u);
  // Any mode but "after" forks before a message.
  EXPECT_EQ(fork_at(second + 10, "After").body, "That message isn't in this chat any more");
}

// A turn that no request opened (a loop's run, a chain's step), undone since: a fork after the
// reply before it leaves it out, as it leaves out an undone turn the user started. Its reply is no
// longer the chat's, and its files went back.
TEST_F(ForkCommandsTest, AfterAReplyAnUndoneTurnWithoutARequestIsLeftOut) {
  clock.advance(std::chrono::seconds(1));
  const workspace::SnapshotContext snap{data, git, *services};
  ASSERT_TRUE(workspace::save_turn_checkpoint(snap, locks, folder, sid, repo, "(Lumo loop — run 1) check"));
  const std::uint64_t since =
      *base::unsigned_member(workspace::read_checkpoints(data, folder, sid).back(), "ts");
  store::append_transcript_note(
      data, folder, sid,
      {{{"kind", "loop_run"}, {"text", "check"}, {"ts", since - 5}},
       {{"kind", "agent"}, {"text", "Checked and changed a.txt."}, {"ts", since + 10}}});
  // The undo put the files back and recorded the turn as undone.
  write_text(repo / "a.txt", "two");
  store::append_transcript_note(
      data, folder, sid,
      {{{"kind", "undo"}, {"n", 3}, {"since", since}, {"redo", "abc1234"}, {"ts", since + 20}}});

  const records::Session chat = forked(fork_at(second + 10, "after"));
  EXPECT_EQ(kinds_of(chat.id), (std::vector<std::string>{"user", "agent", "user", "agent", "fork"}));
  EXPECT_EQ(read_text(directory_of(chat) / "a.txt"), "two");
}

// A fork reads and writes many files of the project (the chat, its transcript and checkpoints,
// the workspace records, the new chat and its transcript); the project's data folder is looked up
// for all of them once, and once more by the new workspace's set-up as it starts.
TEST_F(ForkCommandsTest, AForkLooksTheProjectUpOnce) {
  struct Case {
    std::uint64_t at;
    std::string_view mode;
  };
  // "before" hands the conversation to the agent as text, which reads the chat's folder again.
  for (const Case& c : {Case{first + 10, "after"}, Case{second, "before"}}) {
    const std::uint64_t before = data.project_lookups();
    const testing::Reply reply = fork_at(c.at, c.mode);
    const std::uint64_t lookups = data.project_lookups() - before;
    forked(reply);
    EXPECT_LE(lookups, 2u) << c.mode;
  }
}

TEST_F(ForkCommandsTest, RefusalsLeaveNoChatOrWorktreeBehind) {
  const std::string before = worktrees();
  const fs::path checkpoints = *store::session_dir(data, folder, sid) / "checkpoints.jsonl";
  const std::string kept = read_text(checkpoints);
  auto refusal = [&](const testing::Reply& reply) {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(store::list_sessions(data, folder).size(), 1u);
    EXPECT_EQ(store::list_workspaces(data, folder).size(), 1u);
    EXPECT_EQ(worktrees(), before);
    return reply.body;
  };
  EXPECT_EQ(refusal(fork_at(first + 10, "after", "nope")), "no such chat");
  EXPECT_EQ(refusal(fork_at(first + 11, "after")), "That reply isn't in this chat any more");
  EXPECT_EQ(refusal(fork_at(first + 15, "before")), "That message isn't in this chat any more");
  {
    // A workspace record the data folder won't take (a full disk, a folder made read-only): the
    // fork answered a chat in a workspace no record named, whose turns then ran in the project.
    testing::UnchangeableFolder guard(*store::workspaces_dir(data, folder));
    if (guard.ok()) {
      EXPECT_THAT(refusal(fork_at(first + 10, "after")),
                  ::testing::HasSubstr("Fork couldn't finish: The workspace's record could not be saved"));
      EXPECT_EQ(testing::fixture_git(repo, {"branch", "--list"}), "* main\n");
    }
  }

  // A checkpoint line without its commit, then none at all for the turn.
  auto lines = base::split_lines(kept);
  Json second_line = Json::parse(lines[1]);
  second_line.erase("commit");
  write_text(checkpoints, std::string(lines[0]) + "\n" + second_line.dump() + "\n");
  EXPECT_EQ(refusal(fork_at(first + 10, "after")), "that checkpoint is gone");
  write_text(checkpoints, std::string(lines[0]) + "\n");
  EXPECT_EQ(refusal(fork_at(first + 10, "after")), "Lumo has no snapshot of the files after that reply");

  // The checkpoint's snapshot pruned from the repository.
  write_text(checkpoints, kept);
  testing::fixture_git(repo, {"update-ref", "-d", workspace::checkpoint_ref(sid, 2)});
  testing::fixture_git(repo, {"reflog", "expire", "--expire=now", "--all"});
  testing::fixture_git(repo, {"gc", "-q", "--prune=now"});
  EXPECT_FALSE(refusal(fork_at(first + 10, "after")).empty());
  EXPECT_EQ(testing::fixture_git(repo, {"branch", "--list"}), "* main\n");

  platform::TurnClaim claim = world.claims.claim_chat_turn(sid, platform::kClaimTimeout);
  EXPECT_EQ(refusal(fork_at(second + 10, "after")), "Wait until the agent has finished in this chat");
  EXPECT_EQ(analytics.events.back(), R"({"event":"chat_action","action":"fork_after"})");
}

// The voice's hand-over and model change, over the real chat switch: each refusal leaves every
// chat as it was, and the hand-over's sentence names the new chat.
TEST_F(ForkCommandsTest, TheVoicesHandOverAndModelChange) {
  active.activate_chat(folder, sid);
  testing::stand_in::DefaultAgentReady readiness(data);
  ASSERT_TRUE(data.write_config_value("default_agent", "codex"));
  stand_ins.rewire();
  const turn::HandOverParts parts{
      .active = active,
      .turns = world.turns,
      .data = data,
      .readiness = readiness,
      .install_hint = [](records::HarnessId) { return std::string("npm install -g @openai/codex"); },
      .switch_agent = [&](std::string_view in, const turn::AgentSwitch& request) {
        return turn::switch_chat_agent(context->turn, in, request);
      }};
  const std::optional<turn::ModelChoice> no_model;
  const std::optional<std::string> no_text;
  struct Refusal {
    std::string agent;
    std::string error;
    base::ErrorKind kind = base::ErrorKind::Other;
  } refusals[] = {
      {"", "unknown harness: "},
      {"Claude Code", "unknown harness: Claude Code"},
      {"cursor", "Cursor isn't installed. Install hint: npm install -g @openai/codex",
       base::ErrorKind::NotInstalled},
  };
  for (const Refusal& r : refusals) {
    auto handed = turn::hand_over_to_agent(parts, folder, r.agent, no_model, no_text, no_text);
    ASSERT_FALSE(handed.has_value()) << r.agent;
    EXPECT_EQ(handed.error().message(), r.error);
    EXPECT_EQ(handed.error().kind(), r.kind) << r.agent;
  }
  {
    platform::TurnClaim claim = world.claims.claim_chat_turn(sid, platform::kClaimTimeout);
    auto busy = turn::hand_over_to_agent(parts, folder, "codex", no_model, no_text, no_text);
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().message(),
              "Not switched — Claude Code is still working on this chat. Ask the user: wait until it finishes, or "
              "stop it now. If they say stop, call stop_agent, then switch_harness again.");
    // While the turn runs, a model change in place says when it takes effect.
    auto changed = turn::switch_chat_model(data, world.turns, nullptr, folder, sid,
                                           turn::ModelChoice{"sonnet", "Sonnet"}, std::string("high"));
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(*changed,
              "Changed this chat to Sonnet · high effort — Claude Code uses it from its next message (it's still "
              "working on this one). Same chat, no new one. Tell the user that, briefly.");
    // best effort: the turn's end is of no interest here
    (void)world.claims.end_running_turn(std::move(claim), platform::TakeQueue::No);
  }
  EXPECT_EQ(store::load_session(data, folder, sid)->model, "sonnet");
  EXPECT_EQ(*turn::switch_chat_model(data, world.turns, nullptr, folder, sid, std::nullopt, std::string("high")),
            "This chat already uses high effort — nothing to change.");
  EXPECT_EQ(turn::switch_chat_model(data, world.turns, nullptr, folder, "no-such-chat", std::nullopt, std::nullopt)
                .error()
                .message(),
            "This chat wasn't found.");
  ASSERT_EQ(store::list_sessions(data, folder).size(), 1u);

  auto handed = turn::hand_over_to_agent(parts, folder, "codex", turn::ModelChoice{"gpt-5", "GPT-5"}, no_text,
                                         std::string("go on with the login page"));
  ASSERT_TRUE(handed.has_value()) << handed.error().message();
  const std::optional<std::string> now_active = active.active_chat_id();
  ASSERT_TRUE(now_active && *now_active != sid);
  const records::Session chat = *store::load_session(data, folder, *now_active);
  EXPECT_EQ(chat.harness, "codex");
  EXPECT_EQ(chat.model, "gpt-5");
  EXPECT_EQ(chat.parent_session_id, sid);
  EXPECT_EQ(*handed, "Switched to Codex (GPT-5) in a new chat; it's reading the handoff now (session " +
                         chat.id.substr(0, 8) +
                         "). This chat stays on Claude Code. It gets the task with the handoff — don't send it again.");
}

TEST_F(ForkCommandsTest, BadArguments) {
  const std::string f = folder;
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"chat_fork", "{}", "invalid args `folder` for command `chat_fork`: command chat_fork missing required key folder"},
      {"chat_fork", Json{{"folder", f}, {"sid", sid}}.dump(),
       "invalid args `at` for command `chat_fork`: command chat_fork missing required key at"},
      {"chat_fork", Json{{"folder", f}, {"sid", sid}, {"at", -1}, {"mode", "after"}}.dump(),
       "invalid args `at` for command `chat_fork`: invalid value: integer `-1`, expected u64"},
      {"chat_fork", Json{{"folder", f}, {"sid", sid}, {"at", 1}, {"mode", 5}}.dump(),
       "invalid args `mode` for command `chat_fork`: invalid type: integer `5`, expected a string"},
      {"chat_fork", Json{{"folder", f}, {"sid", 7}, {"at", 1}, {"mode", "after"}}.dump(),
       "invalid args `sid` for command `chat_fork`: invalid type: integer `7`, expected a string"},
      {"session_set_harness", Json{{"folder", f}, {"sid", sid}}.dump(),
       "invalid args `harness` for command `session_set_harness`: command session_set_harness missing required key "
       "harness"},
      {"session_switch", Json{{"folder", f}, {"harness", "codex"}, {"closeOld", "yes"}}.dump(),
       "invalid args `closeOld` for command `session_switch`: invalid type: string \"yes\", expected a boolean"},
      {"session_switch", Json{{"folder", f}, {"harness", "codex"}, {"model", 1}}.dump(),
       "invalid args `model` for command `session_switch`: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    const testing::Reply reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_EQ(reply.body, c.error) << c.args;
  }
  EXPECT_EQ(store::list_sessions(data, folder).size(), 1u);
}

TEST_F(ForkCommandsTest, AgentChangedInPlace) {
  const auto set = [&](std::string_view harness, const std::string& chat) {
    return call("session_set_harness", Json{{"folder", folder}, {"sid", chat}, {"harness", harness}}.dump());
  };
  store::update_session(data, folder, sid, [](records::Session& s) {
    s.harness_session_id = "old-session";
    s.effort = "high";
    return store::Save::Yes;
  });
  EXPECT_EQ(set("Codex", sid).body, "unknown harness: Codex");
  EXPECT_EQ(set("codex", "nope").body, "no such session");
  {
    platform::TurnClaim claim = world.claims.claim_chat_turn(sid, platform::kClaimTimeout);
    EXPECT_EQ(set("codex", sid).body, "Wait until the agent has finished in this chat");
    EXPECT_EQ(store::load_session(data, folder, sid)->harness_session_id, "old-session");
    // best effort: the turn's end is of no interest here
    (void)world.claims.end_running_turn(std::move(claim), platform::TakeQueue::No);
  }
  const testing::Reply reply = set("antigravity", sid);
  ASSERT_TRUE(reply.ok) << reply.body;
  const records::Session chat = *store::load_session(data, folder, sid);
  EXPECT_EQ(reply.body, records::session_response(chat));
  EXPECT_EQ(chat.harness, "gemini");
  EXPECT_FALSE(chat.harness_session_id);
  EXPECT_EQ(chat.model, "gemini-3.8-flash-high");
  EXPECT_FALSE(chat.effort);
  EXPECT_EQ(kinds_of(sid).size(), 6u);
  EXPECT_EQ(analytics.events, (std::vector<std::string>{
                                  R"({"event":"agent_switched","from":"claude","to":"Codex","via":"in_place"})",
                                  R"({"event":"agent_switched","from":"","to":"codex","via":"in_place"})",
                                  R"({"event":"agent_switched","from":"claude","to":"antigravity","via":"in_place"})",
                              }));
}

// Plan mode is Claude Code's only: a chat in it that changes to another agent goes back to its
// mode before plan mode, the one that agent's turns run in, and a Claude Code chat keeps it.
TEST_F(ForkCommandsTest, AnAgentChangedInPlaceLeavesPlanModeUnlessItIsClaudeCode) {
  const struct {
    std::string harness;
    std::optional<std::string> previous;
    std::string mode;
  } rows[] = {{"opencode", "ask", "ask"}, {"codex", std::nullopt, "auto"}, {"claude", "ask", "plan"}};
  for (const auto& row : rows) {
    store::update_session(data, folder, sid, [&](records::Session& s) {
      s.harness = "claude";
      s.permission_mode = "plan";
      s.plan_prev = row.previous;
      s.plan_since = 1;
      return store::Save::Yes;
    });
    const testing::Reply reply =
        call("session_set_harness", Json{{"folder", folder}, {"sid", sid}, {"harness", row.harness}}.dump());
    ASSERT_TRUE(reply.ok) << reply.body;
    const records::Session chat = *store::load_session(data, folder, sid);
    EXPECT_EQ(chat.permission_mode, row.mode) << row.harness;
    EXPECT_EQ(chat.plan_prev.has_value(), row.mode == "plan") << row.harness;
  }
}

TEST_F(ForkCommandsTest, HandOverToAnotherAgent) {
  active.activate_chat(folder, sid);
  write_text(*store::session_dir(data, folder, sid) / "tasks.json", R"([{"content":"ship it","status":"pending"}])");
  EXPECT_EQ(call("session_switch", Json{{"folder", folder}, {"harness", "Codex"}}.dump()).body,
            "unknown harness: Codex");
  EXPECT_EQ(store::list_sessions(data, folder).size(), 1u);

  const testing::Reply reply = call("session_switch", Json{{"folder", folder},
                                                  {"harness", "codex"},
                                                  {"model", "gpt-5"},
                                                  {"text", "  go on  "},
                                                  {"closeOld", true}}
                                                 .dump());
  ASSERT_TRUE(reply.ok) << reply.body;
  const records::Session chat = *store::load_session(data, folder, Json::parse(reply.body)["id"].get<std::string>());
  EXPECT_EQ(chat.harness, "codex");
  EXPECT_EQ(chat.model, "gpt-5");
  EXPECT_EQ(chat.parent_session_id, sid);
  EXPECT_EQ(chat.title, "Login page");
  EXPECT_EQ(chat.title_source, "handoff");
  EXPECT_EQ(chat.workspace_id, "main");
  EXPECT_EQ(active.active_chat_id(), chat.id);
  EXPECT_TRUE(store::load_session(data, folder, sid)->hidden);
  EXPECT_EQ(read_text(*store::session_dir(data, folder, chat.id) / "tasks.json"),
            R"([{"content":"ship it","status":"pending"}])");
  // The hand-over's entry comes first; the new chat's first turn, started on the blocking pool,
  // writes after it.
  const auto entries = store::read_transcript(data, folder, chat.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0]["kind"], "handoff");
  EXPECT_EQ(entries[0]["text"], "Continuing with Codex — it got the conversation from Claude Code");
  EXPECT_TRUE(fs::exists(repo / ".lumo-uploads" / snapshot::handoff_file_name(sid)));
  EXPECT_EQ(analytics.events.back(), R"({"event":"agent_switched","from":"claude","to":"codex","via":"handoff",)"
                                     R"("by":"handoff","model":"gpt-5","effort":null,"chat":")" +
                                         chat.id + R"("})");
}

// A turn undone before the hand-over is no longer the chat's (its files went back, and the old
// agent loses it at its next turn): the new agent isn't told of it either.
TEST_F(ForkCommandsTest, AHandOverLeavesOutAnUndoneTurn) {
  active.activate_chat(folder, sid);
  store::append_transcript_note(
      data, folder, sid,
      {{{"kind", "undo"}, {"n", 2}, {"since", second}, {"redo", "abc1234"}, {"ts", second + 20}}});
  const testing::Reply reply = call("session_switch", Json{{"folder", folder}, {"harness", "codex"}}.dump());
  ASSERT_TRUE(reply.ok) << reply.body;
  const std::string handed = read_text(repo / ".lumo-uploads" / snapshot::handoff_file_name(sid));
  EXPECT_NE(handed.find("reply to first request"), std::string::npos) << handed;
  EXPECT_EQ(handed.find("second request"), std::string::npos) << handed;
}

// A chat handed on again hands on the whole conversation: what the chat it came from held before
// that hand-over, each message under the agent that wrote it, and nothing the earlier chat did
// after it.
TEST_F(ForkCommandsTest, AHandOverOfAHandedOverChatCarriesTheConversationBeforeIt) {
  active.activate_chat(folder, sid);
  clock.advance(std::chrono::seconds(1));
  const testing::Reply to_codex =
      call("session_switch", Json{{"folder", folder}, {"harness", "codex"}}.dump());
  ASSERT_TRUE(to_codex.ok) << to_codex.body;
  const std::string codex = Json::parse(to_codex.body).value("id", "");
  clock.advance(std::chrono::seconds(1));
  const std::uint64_t later = clock.now_unix_ms();
  store::append_transcript_note(data, folder, sid,
                                {{{"kind", "user"}, {"text", "later in the old chat"}, {"ts", later}}});
  store::append_transcript_note(data, folder, codex,
                                {{{"kind", "user"}, {"text", "codex request"}, {"ts", later}},
                                 {{"kind", "agent"}, {"text", "codex reply"}, {"ts", later + 10}}});

  const testing::Reply to_pi = call("session_switch", Json{{"folder", folder}, {"harness", "pi"}}.dump());
  ASSERT_TRUE(to_pi.ok) << to_pi.body;
  const std::string handed = read_text(repo / ".lumo-uploads" / snapshot::handoff_file_name(codex));
  EXPECT_NE(
      handed.find("\"You\" is the user; \"Claude Code\" and \"Codex\" are the agents that worked on it."),
      std::string::npos)
      << handed;
  const std::size_t first_reply = handed.find("reply to first request");
  const std::size_t second_reply = handed.find("reply to second request");
  const std::size_t codex_reply = handed.find("codex reply");
  ASSERT_NE(first_reply, std::string::npos) << handed;
  ASSERT_NE(codex_reply, std::string::npos) << handed;
  EXPECT_LT(first_reply, second_reply);
  EXPECT_LT(second_reply, codex_reply);
  EXPECT_EQ(handed.rfind("## Claude Code", second_reply), handed.rfind("## ", second_reply)) << handed;
  EXPECT_EQ(handed.rfind("## Codex", codex_reply), handed.rfind("## ", codex_reply)) << handed;
  EXPECT_EQ(handed.find("later in the old chat"), std::string::npos) << handed;
}

// A fork of a chat that another chat handed over to gives the fork's agent the conversation
// before the hand-over too: as text when the fork starts its agent afresh, and, when it copies the
// agent's session, whose first request points at the hand-over's conversation file, as that file
// in the fork's own folder.
TEST_F(ForkCommandsTest, AForkOfAHandedOverChatCarriesTheConversationBeforeIt) {
  // The fixture's chat, handed over from Codex to Claude Code.
  store::update_session(data, folder, sid, [](records::Session& s) {
    s.harness = "codex";
    return store::Save::Yes;
  });
  active.activate_chat(folder, sid);
  clock.advance(std::chrono::seconds(1));
  const testing::Reply to_claude =
      call("session_switch", Json{{"folder", folder}, {"harness", "claude"}}.dump());
  ASSERT_TRUE(to_claude.ok) << to_claude.body;
  const std::string claude = Json::parse(to_claude.body).value("id", "");
  clock.advance(std::chrono::seconds(1));
  const std::uint64_t later = clock.now_unix_ms();
  store::append_transcript_note(data, folder, claude,
                                {{{"kind", "user"}, {"text", "claude request"}, {"ts", later}},
                                 {{"kind", "agent"}, {"text", "claude reply"}, {"ts", later + 10}}});
  const std::string handed_file = snapshot::handoff_file_name(sid);
  ASSERT_TRUE(fs::exists(repo / ".lumo-uploads" / handed_file));
  auto has_the_earlier_conversation = [&](const std::string& text) {
    const std::size_t first_reply = text.find("reply to first request");
    return first_reply != std::string::npos &&
           text.rfind("## Codex", first_reply) == text.rfind("## ", first_reply);
  };

  // Claude Code's session of the chat, in the fixture's home, which the fork copies.
  store::update_session(data, folder, claude, [](records::Session& s) {
    s.harness_session_id = "handed-session";
    return store::Save::Yes;
  });
  const fs::path file = *data.home() / ".claude/projects/-elsewhere/handed-session.jsonl";
  fs::create_directories(file.parent_path());
  write_text(
      file,
      R"({"type":"user","uuid":"u-1","timestamp":"2000-01-01T00:00:00.000Z","message":{"role":"user","content":"hand-over note"}})"
      "\n"
      R"({"type":"assistant","uuid":"a-1","timestamp":"2000-01-01T00:00:01.000Z","message":{"role":"assistant","content":"claude reply"}})"
      "\n");
  const harness::NoAccounts accounts{*data.home()};
  platform::ProgramContext programs = platform::ProgramContext::native(nullptr, clock, log);
  platform::ChildRegistry children{clock, log};
  const harness::HistoryCutContext cut{data, accounts, programs, children, "0.4.178"};
  stand_ins.history_cut = &cut;
  stand_ins.rewire();
  const records::Session copied = forked(fork_at(later + 10, "after", claude));
  ASSERT_EQ(copied.harness_session_id, "handed-session");
  EXPECT_EQ(copied.claude_resume_at, "a-1");
  const fs::path copied_file = directory_of(copied) / ".lumo-uploads" / handed_file;
  EXPECT_TRUE(has_the_earlier_conversation(read_text(copied_file))) << copied_file;

  // Without the agent's session, the fork's note of the conversation follows the hand-over too.
  store::update_session(data, folder, claude, [](records::Session& s) {
    s.harness_session_id = "gone-session";
    return store::Save::Yes;
  });
  const records::Session afresh = forked(fork_at(later + 10, "after", claude));
  EXPECT_FALSE(afresh.harness_session_id);
  const std::string note =
      read_text(directory_of(afresh) / ".lumo-uploads" / snapshot::handoff_file_name(claude));
  EXPECT_TRUE(has_the_earlier_conversation(note)) << note;
  EXPECT_LT(note.find("reply to first request"), note.find("claude reply")) << note;
}

TEST_F(ForkCommandsTest, TheSharedVoiceHearsOfTheActiveChatsNewAgent) {
  RecordingVoice voice;
  stand_ins.voice = &voice;
  const auto hand_to = [&](std::string_view agent) {
    const testing::Reply reply = call("session_switch", Json{{"folder", folder}, {"harness", agent}}.dump());
    EXPECT_TRUE(reply.ok) << reply.body;
  };
  // One voice per chat knows its own chat's agent: nothing to tell.
  hand_to("codex");
  EXPECT_TRUE(voice.told.empty());

  ASSERT_TRUE(data.write_config_value("voice_router", true));
  hand_to("claude");
  EXPECT_TRUE(voice.told.empty());
  hand_to("opencode");
  // A hand-over that leaves another chat active tells it nothing.
  turn::AgentSwitch quiet;
  quiet.old = store::load_session(data, folder, sid);
  quiet.agent = "cursor";
  quiet.model = "Local Llama";
  quiet.by = "chain";
  stand_ins.rewire();
  auto made = turn::switch_chat_agent(context->turn, folder, quiet);
  ASSERT_TRUE(made.has_value());
  // A model name analytics may not carry is sent as "custom".
  EXPECT_EQ(analytics.events.back(), R"({"event":"agent_switched","from":"claude","to":"cursor","via":"handoff",)"
                                     R"("by":"chain","model":"custom","effort":null,"chat":")" +
                                         made->id + R"("})");
  EXPECT_EQ(voice.told, (std::vector<std::pair<std::string, std::string>>{
                            {"-",
                             "The active coding agent for this session is now OpenCode (switched from the "
                             "previous agent). Refer to it as OpenCode."}}));
}

}  // namespace
}  // namespace lumo::commands
