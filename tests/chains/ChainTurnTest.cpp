// A chain of three steps with the real agents against the fake model server: Claude Code plans,
// Codex builds (through its protocol adapter, as the driver runs it) and Claude Code reviews. Each
// step's agent runs the real lumo_handoff as its step prompt tells it, the request reaches the
// chains through the helper's request folder, and the end of each turn moves the chain on: each
// step gets the prompt for its place in the chain with the note of the step before, the review
// runs in the planning step's chat, and the chain ends after it.
#include "chains/ChainJobs.h"
#include "chains/ChainRunner.h"

#include "ArchivedWorkspaceChat.h"
#include "AskFixture.h"
#include "RecordedAnalytics.h"
#include "TurnFixture.h"
#include "store/ChatDeletion.h"
#include "turn/AgentSwitch.h"
#include "turn/OwnToolCheck.h"
#include "turn/RequestBridge.h"
#include "turn/StoreChatFacts.h"
#include "turn/WatchState.h"

#include <functional>
#include <thread>

namespace lumo::chains {
namespace {

namespace fs = std::filesystem;
using ChainTurnJson = turn::test::Json;

class ChainTurnOwnTools final : public turn::OwnToolCheck {
 public:
  bool is_own_tool_call(const harness::HelperToolCall&) override { return true; }
};

// The text as it stands inside a JSON string.
std::string as_json_text(std::string_view text) {
  const std::string quoted = ChainTurnJson(std::string(text)).dump();
  return quoted.substr(1, quoted.size() - 2);
}

class ChainTurnTest : public turn::test::TurnFixture, public ChainStepTurns, public ChainAgents {
 protected:
  ChainTurnTest() {
    // The helper's copies where the application installs them: the permission tool approves the
    // hand-off's one plain command without a card.
    fs::create_directories(tools);
    fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_handoff");
    fs::create_hard_link(LUMO_HELPER_PATH, tools / "lumo_permit");
    permit_tool = [this] { return std::optional<platform::CommandSpec>(platform::CommandSpec{.program = (tools / "lumo_permit").string()}); };
    bridge.set_jobs(jobs);
    jobs.set_chains(runner_of_chains);
    chain_steps = &runner_of_chains;
  }
  ~ChainTurnTest() override {
    join_first_turns();
    runner_of_chains.join();
  }

  // Codex's adapter in place of the one npx would fetch, with a home of its own against the same
  // fake model server; its sandbox lets it write Lumo's request folder.
  void serve_codex() {
    const fs::path codex_home = dir.path() / "codex-home";
    fs::create_directories(codex_home / ".codex");
    fs::create_directories(dir.path() / "codex-tmp");
    std::ofstream(codex_home / ".codex" / "config.toml")
        << "model = \"gpt-5.5\"\nmodel_provider = \"fake\"\napproval_policy = \"never\"\n"
        << "sandbox_mode = \"danger-full-access\"\ncheck_for_update_on_startup = false\n\n"
        << "[sandbox_workspace_write]\nwritable_roots = [\"" << (home.path() / ".lumo").string() << "\"]\n\n"
        << "[model_providers.fake]\nname = \"Fake\"\nbase_url = \"http://127.0.0.1:" << server->port() << "/v1\"\n"
        << "wire_api = \"responses\"\nenv_key = \"FAKE_API_KEY\"\nrequest_max_retries = 0\nstream_max_retries = 0\n\n"
        << "[analytics]\nenabled = false\n\n[projects.\"" << worktree.string() << "\"]\ntrust_level = \"trusted\"\n";
    const fs::path starter = dir.path() / "codex-acp";
    std::ofstream(starter) << "#!/bin/sh\nexec env HOME='" << codex_home.string() << "' CODEX_HOME='"
                           << (codex_home / ".codex").string() << "' TMPDIR='" << (dir.path() / "codex-tmp").string()
                           << "' FAKE_API_KEY=fake-key '" << LUMO_TEST_AGENTS_DIR
                           << "/codex-acp/node_modules/.bin/codex-acp'\n";
    fs::permissions(starter, fs::perms::owner_all);
    finder.npx = starter;
  }

  // The chats' own switch in short: the new chat in the old one's workspace, and its first turn,
  // the step's prompt, an ordinary turn with the chain flag on a thread of its own.
  Result<records::Session> switch_agent(std::string_view folder, const turn::AgentSwitch& request) override {
    if (!records::parse_harness_id(request.agent)) return Error("unknown harness: " + request.agent);
    records::Session chat = store::create_session(data, folder, request.agent);
    if (request.old) {
      chat.workspace_id = request.old->workspace_id;
      chat.parent_session_id = request.old->id;
    }
    chat.model = request.model;
    chat.effort = request.effort;
    if (request.hook) request.hook(chat);
    store::save_session(data, folder, chat);
    std::lock_guard guard(first_turns_mutex);
    first_turns.emplace_back([this, folder = std::string(folder), sid = chat.id, text = request.text.value_or("")] {
      turn::TurnOrigin origin;
      origin.origin = "chain";
      (void)runner->start_turn(folder, sid, text, false, true, std::nullopt, {}, origin);
    });
    return chat;
  }
  // Every agent counts as installed.
  bool installed(records::HarnessId) override { return true; }
  // The steps' turns go through the turn runner, as the application wires it.
  void start_turn(const std::string& folder, const std::string& sid, std::string request, turn::TurnOptions options,
                  const turn::TurnOrigin& origin) override {
    (void)runner->start_turn(folder, sid, std::move(request), false, true, std::nullopt, std::move(options), origin);
  }
  void join_first_turns() {
    std::vector<std::thread> started;
    {
      std::lock_guard guard(first_turns_mutex);
      started.swap(first_turns);
    }
    for (std::thread& turn : started) turn.join();
  }

  std::string handoff_command(std::string_view id, std::string_view note) {
    return (tools / "lumo_handoff").string() + " " + std::string(id) + " done '" + std::string(note) + "'";
  }
  ChainTurnJson claude_handoff(std::string_view id, std::string_view tool_id, std::string_view note) {
    return {{"text", "Handing over."},
            {"tool", {{"name", "Bash"}, {"id", tool_id}, {"input", {{"command", handoff_command(id, note)}, {"description", "Hand over"}}}}}};
  }

  // The dump of the first model request that holds `text`, or the empty text.
  std::string request_with(std::string_view text) {
    for (const ChainTurnJson& body : model_requests())
      if (std::string dumped = body.dump(); dumped.find(text) != std::string::npos) return dumped;
    return {};
  }
  // The running chain "add notes" of the project: Claude Code plans, Codex builds, Claude Code
  // reviews.
  records::Chain notes_chain(const std::string& id) const {
    return records::Chain{.id = id,
                          .folder = project.string(),
                          .job = "add notes",
                          .steps = {{.agent = "claude", .part = "plan the notes"},
                                    {.agent = "codex", .part = "build them"},
                                    {.agent = "claude", .part = "review them"}},
                          .status = "running"};
  }
  // Saves `chain` as the only one in "chains.json".
  void save_chain(const records::Chain& chain) {
    fs::create_directories(home.path() / ".lumo");
    lumo::testing::write_text(home.path() / ".lumo" / "chains.json", *records::write_chains_json({chain}));
  }
  std::vector<std::string> chain_entries(std::string_view sid) {
    std::vector<std::string> entries;
    for (const ChainTurnJson& entry : transcript(sid))
      if (entry.value("kind", "") == "chain") entries.push_back(entry.value("ev", ""));
    return entries;
  }

  fs::path tools = home.path() / ".lumo" / "skill" / "lumo";
  lumo::testing::RecordedAnalytics actions;
  lumo::testing::NoStoreEvents chat_events;
  turn::StoreChatFacts facts{data, nullptr, chat_events};
  lumo::testing::RecordingSurface surface;
  turn::AskState cards;
  turn::QuestionFlow flow{cards, surface, facts, log};
  ChainTurnOwnTools own;
  turn::RequestBridge bridge{flow, facts, own, base::Clock::system(), log};
  ChainJobs jobs{LoopServices{data, base::Clock::system(), log, &windows, nullptr}};
  turn::WatchState watch{data, bridge, base::Clock::system().wall_now(), log};
  ChainRunner runner_of_chains{ChainServices{data, base::Clock::system(), log, windows, actions, *turns, voice, active}};
  std::mutex first_turns_mutex;
  std::vector<std::thread> first_turns;
};

TEST_F(ChainTurnTest, ClaudePlansCodexBuildsClaudeReviewsEachHandingOverThroughTheHelper) {
  const std::string id = "ch-e2e0c0de";
  const std::string plan_note = "plan: notes.md with three lines";
  const std::string build_note = "built notes.md: three lines";
  const std::string review_note = "reviewed: all good";
  // Claude Code's turns go by the number of model turns in its session; Codex's new session is
  // picked out by its prompt, and its second request by the hand-off call it answers.
  ChainTurnJson codex_handoff = {
      {"text", "Handing over."},
      {"tool", {{"name", "exec_command"}, {"id", "call_codex_h2"},
                {"input", {{"cmd", handoff_command(id, build_note)}, {"workdir", "{CWD}"}}}}}};
  ChainTurnJson script = {
      {"side", "Chain title"},
      {"rules", ChainTurnJson::array({ChainTurnJson{{"contains", "call_codex_h2"}, {"main", true},
                                                    {"reply", {{"text", "Built it and handed over."}}}},
                                      ChainTurnJson{{"contains", "you are step 2 of 3"}, {"main", true}, {"reply", codex_handoff}}})},
      {"steps", ChainTurnJson::array({claude_handoff(id, "toolu_h1", plan_note), {{"text", "Planned and handed over."}},
                                      claude_handoff(id, "toolu_h3", review_note), {{"text", "Reviewed."}}})}};
  serve(script.dump());
  serve_codex();
  // The steps' turns go through the turn runner, as the application wires it.
  runner_of_chains.attach_turns(*this);
  runner_of_chains.attach_agents(*this);
  records::Session made = make_chat();
  watch.activate_project_folder(project.string());

  const records::Chain chain = notes_chain(id);
  save_chain(chain);
  auto where = runner_of_chains.start_chain_step(chain, 0, made.id, std::nullopt);
  ASSERT_TRUE(where.has_value()) << where.error().message();
  EXPECT_EQ(*where, "this chat");

  ASSERT_TRUE(wait_until(
      [&] {
        auto now = runner_of_chains.store().get_chain(id);
        return now && (now->status == "done" || now->status == "paused");
      },
      std::chrono::seconds(180))) << lumo::testing::read_text(home.path() / ".lumo" / "chains.json") << "\n"
       << ::testing::PrintToString(log.lines());
  join_first_turns();
  runner_of_chains.join();

  const records::Chain done = *runner_of_chains.store().get_chain(id);
  ASSERT_EQ(done.status, "done") << lumo::testing::read_text(home.path() / ".lumo" / "chains.json");
  const std::vector<std::pair<std::string, std::string>> notes = {{"done", plan_note}, {"done", build_note}, {"done", review_note}};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(done.steps[i].status, notes[i].first) << i;
    EXPECT_EQ(done.steps[i].note, notes[i].second) << i;
  }
  // Codex built in a new chat of its own in the same workspace; the review went back to the
  // planning chat, Claude Code's step before it.
  ASSERT_TRUE(done.steps[1].sid);
  const std::string built_in = *done.steps[1].sid;
  EXPECT_NE(built_in, made.id);
  EXPECT_EQ(chat(built_in)->harness, "codex");
  EXPECT_EQ(chat(built_in)->workspace_id, made.workspace_id);
  EXPECT_EQ(done.steps[0].sid, made.id);
  EXPECT_EQ(done.steps[2].sid, made.id);

  // Each step's prompt as its place in the chain makes it, with the note of the step before.
  const std::string steps_list = "\n  1. Claude Code — plan the notes{1}\n  2. Codex — build them{2}\n  3. Claude Code — review them{3}\n";
  auto listed = [&](int you) {
    std::string text = steps_list;
    for (int n = 1; n <= 3; ++n) {
      const std::string mark = "{" + std::to_string(n) + "}";
      text.replace(text.find(mark), mark.size(), n == you ? "   ← you" : "");
    }
    return text;
  };
  const std::string first = request_with(as_json_text("you are step 1 of 3]"));
  EXPECT_NE(first.find(as_json_text("[Lumo chain " + id + " — you are step 1 of 3]\nThe whole job: add notes\nThe steps:" +
                               listed(1) + "Your part: plan the notes. Do only your part")), std::string::npos) << first;
  EXPECT_NE(first.find(as_json_text("write a note for the next step (Codex: build them)")), std::string::npos);
  const std::string second = request_with(as_json_text("you are step 2 of 3]"));
  EXPECT_NE(second.find(as_json_text("[Lumo chain " + id + " — you are step 2 of 3]\nThe whole job: add notes\nThe steps:" +
                                listed(2) + "Your part: build them.")), std::string::npos) << second;
  EXPECT_NE(second.find(as_json_text("Step 1 (Claude Code) handed over with this note:\n---\n" + plan_note + "\n---\n")),
            std::string::npos) << second;
  EXPECT_NE(second.find(as_json_text("write a note for the next step (Claude Code: review them)")), std::string::npos);
  const std::string third = request_with(as_json_text("you are step 3 of 3]"));
  EXPECT_NE(third.find(as_json_text("Step 2 (Codex) handed over with this note:\n---\n" + build_note + "\n---\n")),
            std::string::npos) << third;
  EXPECT_NE(third.find(as_json_text("write a note for the user (you are the last step: your result)")), std::string::npos);
  // Codex's hand-off went through the real helper: its command's output is Lumo's answer, sent
  // back to the model over Codex's own API.
  EXPECT_NE(harness::claude_test::read_all(dir.path() / "requests.jsonl").find(R"("url":"/v1/responses")"),
            std::string::npos);
  EXPECT_NE(request_with("call_codex_h2").find(as_json_text(std::string(kHandoffTaken))), std::string::npos);

  EXPECT_EQ(chain_entries(made.id), (std::vector<std::string>{"step", "handover", "step", "done"}));
  EXPECT_EQ(chain_entries(built_in), (std::vector<std::string>{"step", "handover"}));
  for (const std::string& sid : {made.id, built_in})
    for (const ChainTurnJson& entry : transcript(sid))
      EXPECT_NE(entry.value("kind", ""), "user") << "a step's prompt is never recorded as the user's";
  EXPECT_EQ(actions.actions(), (std::vector<std::string>{R"(chain_handover {"to_step":2,"by":"agent"})",
                                                         R"(chain_handover {"to_step":3,"by":"agent"})",
                                                         R"(chain_done {"steps":3})"}));
}

// The review goes back to the planning step's chat, which the user put away while Codex built:
// deleted, archived, or moved with its workspace into the archive. The step runs in a new Claude
// Code chat of the same workspace rather than wait for good on a turn that can't start in a chat
// that isn't there, or work out of sight in a chat no list, board or chain bar shows.
TEST_F(ChainTurnTest, AStepWhoseEarlierChatWasPutAwayRunsInANewChat) {
  serve(ChainTurnJson{{"side", "Chain title"},
                      {"steps", ChainTurnJson::array({{{"text", "Reviewed: all good."}}})}}
            .dump());
  runner_of_chains.attach_turns(*this);
  runner_of_chains.attach_agents(*this);
  watch.activate_project_folder(project.string());
  const auto delete_chat = [&](const records::Session& planned) {
    ASSERT_TRUE(store::mark_chat_deleted(data, project.string(), planned.id,
                                         [](const fs::path& path) -> Result<void> {
                                           fs::remove_all(path);
                                           return {};
                                         }));
  };
  const auto archive_chat = [&](records::Session planned) {
    planned.archived = true;
    planned.hidden = true;
    store::save_session(data, project.string(), planned);
  };
  const auto archive_workspace = [&](const records::Session& planned) {
    testing::move_into_archived_workspace(data, home.path(), project, planned.id);
  };
  const struct {
    std::string_view how;
    std::function<void(const records::Session&)> put_away;
  } kCases[] = {
      {"deleted", delete_chat}, {"archived", archive_chat}, {"in an archived workspace", archive_workspace}};

  int n = 0;
  for (const auto& [how, put_away] : kCases) {
    SCOPED_TRACE(how);
    const std::string id = "ch-de1e7ed" + std::to_string(n++);
    const std::string built_note = "built notes " + std::string(how);
    const records::Session planned = make_chat();
    records::Session built = make_chat();
    built.harness = "codex";
    store::save_session(data, project.string(), built);
    put_away(planned);

    records::Chain chain = notes_chain(id);
    chain.current = 1;
    chain.steps[0].sid = planned.id;
    chain.steps[0].status = "done";
    chain.steps[0].note = "plan: notes.md";
    chain.steps[1].sid = built.id;
    chain.steps[1].status = "running";
    chain.pending = std::make_pair(std::string("done"), built_note);
    save_chain(chain);

    runner_of_chains.advance_chain_after_turn(project.string(), built.id, false);
    runner_of_chains.join();
    join_first_turns();
    runner_of_chains.join();

    // The review ran: its turn ended without a hand-off, so the step waits for the user.
    const records::Chain after = *runner_of_chains.store().get_chain(id);
    EXPECT_EQ(after.status, "running");
    EXPECT_EQ(after.current, 2u);
    EXPECT_EQ(after.steps[1].status, "done");
    EXPECT_EQ(after.steps[2].status, "waiting")
        << lumo::testing::read_text(home.path() / ".lumo" / "chains.json");
    ASSERT_TRUE(after.steps[2].sid);
    const std::string reviewed_in = *after.steps[2].sid;
    EXPECT_NE(reviewed_in, planned.id);
    ASSERT_TRUE(chat(reviewed_in));
    EXPECT_EQ(chat(reviewed_in)->harness, "claude");
    EXPECT_EQ(chat(reviewed_in)->workspace_id, built.workspace_id);
    EXPECT_NE(request_with(
                  as_json_text("Step 2 (Codex) handed over with this note:\n---\n" + built_note + "\n---\n")),
              "");
    EXPECT_EQ(chain_entries(reviewed_in), (std::vector<std::string>{"step", "waiting"}));
    EXPECT_EQ(chain_entries(planned.id), std::vector<std::string>{}) << "the chat put away takes no step";
  }
}

}  // namespace
}  // namespace lumo::chains
