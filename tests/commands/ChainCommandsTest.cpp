#include "commands/ChainCommands.h"

#include "../chains/ArchivedWorkspaceChat.h"
#include "../platform/TurnTestSupport.h"
#include "BridgeCommandFixture.h"
#include "BroadcastLog.h"
#include "Eventually.h"
#include "RecordedAnalytics.h"
#include "chains/ChainRunner.h"
#include "commands/ChatOpenCommands.h"
#include "records/Chains.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/ChatsBeingMade.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "turn/AgentSwitch.h"
#include "turn/SessionEvents.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace lumo::commands {
namespace {

using ChainTestJson = nlohmann::json;

// The steps' new chats are made as the chats' own switch makes them, their prompts kept; every
// agent counts as installed, and no step's turn starts in a chat it already has.
class ChainCommandsTest : public testing::BridgeCommandFixture, public chains::ChainAgents {
 protected:
  Result<records::Session> switch_agent(std::string_view in, const turn::AgentSwitch& request) override {
    if (refused_switch) return Error(*refused_switch);
    // As the chats' own switch does: the hook sees the new record before it is saved.
    records::Session chat = store::create_session(data, in, request.agent);
    if (request.hook) request.hook(chat);
    store::save_session(data, in, chat);
    handed_prompts.push_back(request.text.value_or(""));
    return chat;
  }
  bool installed(records::HarnessId) override { return true; }

  void SetUp() override {
    BridgeCommandFixture::SetUp();
    clock.set_wall(1'700'000'000'000);
    stand_ins.events = &events;
    stand_ins.analytics = &analytics;
    chains.emplace(chains::ChainServices{data, clock, log, events, analytics, *stand_ins.turns, *stand_ins.voice,
                                         *stand_ins.active_chat});
    chains->attach_agents(*this);
    stand_ins.chains = &*chains;
    add_chain_commands(*registry);
    add_chat_open_commands(*registry);
    std::filesystem::create_directories(project);
    first = store::create_session(data, project.string(), "claude").id;
    second = store::create_session(data, project.string(), "codex").id;
    start_bridge();
  }

  // A chain of a plan step (done, in `first`) and a build step (current, in `second`).
  records::Chain two_steps(std::string status, std::string build_status, std::uint64_t current = 1) {
    records::ChainStep plan{.agent = "claude", .label = "Opus", .part = "plan the cache"};
    plan.sid = first;
    plan.status = "done";
    records::ChainStep build{.agent = "codex", .part = "build it"};
    build.status = std::move(build_status);
    if (current == 1) build.sid = second;
    return records::Chain{.id = "ch-12345678",
                          .folder = project.string(),
                          .job = "cache the lookups",
                          .steps = {plan, build},
                          .current = current,
                          .status = std::move(status),
                          .created = 1'699'999'940'000};
  }
  void save(const std::vector<records::Chain>& chains) {
    std::filesystem::create_directories(home / ".lumo");
    auto text = records::write_chains_json(chains);
    ASSERT_TRUE(text.has_value());
    std::ofstream(home / ".lumo" / "chains.json") << *text;
  }
  std::string file_text() {
    std::ifstream in(home / ".lumo" / "chains.json");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  records::Chain stored() {
    auto chains = records::parse_chains_json(file_text());
    EXPECT_TRUE(chains.has_value() && chains->size() == 1u);
    return chains && !chains->empty() ? chains->front() : records::Chain{};
  }
  std::vector<std::string> chain_entries(const std::string& sid) {
    std::vector<std::string> texts;
    for (const auto& entry : store::read_transcript(data, project.string(), sid))
      if (entry.value("kind", "") == "chain") texts.push_back(entry.value("ev", "") + ": " + entry.value("text", ""));
    return texts;
  }

  void TearDown() override {
    BridgeCommandFixture::TearDown();
    chains.reset();
  }

  testing::BroadcastLog events;
  lumo::testing::RecordedAnalytics analytics;
  std::optional<chains::ChainRunner> chains;
  std::vector<std::string> handed_prompts;
  // The switch's refusal, when it refuses.
  std::optional<std::string> refused_switch;
  std::filesystem::path project = home / "code" / "app";
  std::string first;
  std::string second;
};

TEST_F(ChainCommandsTest, RefusalsLeaveTheFileAsItWas) {
  records::Chain done = two_steps("done", "done");
  done.id = "ch-done0000";
  records::Chain cancelled = two_steps("cancelled", "cancelled");
  cancelled.id = "ch-gone0000";
  records::Chain working = two_steps("running", "running");
  records::Chain early = two_steps("paused", "problems", 0);
  early.id = "ch-early000";
  early.steps[0].status = "problems";
  save({done, cancelled, working, early});
  const std::string before = file_text();

  struct Case {
    ChainTestJson args;
    std::string error;
  };
  const Case cases[] = {
      {{{"action", "cancel"}}, "invalid args `id` for command `chain_control`: command chain_control missing required key id"},
      {{{"id", 7}, {"action", "cancel"}},
       "invalid args `id` for command `chain_control`: invalid type: integer `7`, expected a string"},
      {{{"id", "ch-nothere0"}, {"action", "cancel"}}, "That chain isn't here any more."},
      {{{"id", "ch-done0000"}, {"action", "stop"}}, "That chain has finished already."},
      {{{"id", "ch-gone0000"}, {"action", "continue"}}, "That chain has been cancelled already."},
      {{{"id", "ch-12345678"}, {"action", "stop"}}, "action must be continue | hand_over | cancel"},
      {{{"id", "ch-12345678"}, {"action", "continue"}},
       "Step 2 (Codex) is still working — it moves on by itself when it's done."},
  };
  for (const auto& c : cases) EXPECT_EQ(error("chain_control", c.args), c.error) << c.args.dump();
  EXPECT_EQ(file_text(), before);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(ChainCommandsTest, MovingOnStartsTheNextStepWithTheNote) {
  records::Chain early = two_steps("paused", "problems", 0);
  early.steps[0].status = "problems";
  early.steps[0].note = "The cache key is unclear.";
  save({early});
  EXPECT_EQ(value("chain_control", {{"id", "ch-12345678"}, {"action", "continue"}}),
            "Moved on: step 2 — Codex — build it — in a new chat.");
  records::Chain chain = stored();
  EXPECT_EQ(chain.status, "running");
  EXPECT_EQ(chain.current, 1u);
  EXPECT_EQ(chain.steps[0].status, "done");
  EXPECT_EQ(chain.steps[1].status, "running");
  ASSERT_EQ(handed_prompts.size(), 1u);
  EXPECT_NE(handed_prompts[0].find("Step 1 (Claude Code (Opus)) handed over with this note:\n---\nThe cache key is "
                                   "unclear.\n---"),
            std::string::npos)
      << handed_prompts[0];
  EXPECT_EQ(chain_entries(first), std::vector<std::string>{"handover: Moved on by you — Codex takes over."});
  EXPECT_EQ(analytics.actions(), std::vector<std::string>{R"(chain_handover {"to_step":2,"by":"you"})"});
}

TEST_F(ChainCommandsTest, CancellingStopsTheChainAtItsStep) {
  save({two_steps("paused", "problems")});
  EXPECT_EQ(value("chain_control", {{"id", "ch-12345678"}, {"action", "cancel"}}),
            "Cancelled the chain at step 2 (Codex). What it changed so far stays in the workspace.");
  records::Chain chain = stored();
  EXPECT_EQ(chain.status, "cancelled");
  EXPECT_EQ(chain.steps[1].status, "cancelled");
  EXPECT_EQ(chain.updated, 1'700'000'000'000u);
  EXPECT_EQ(chain_entries(second), std::vector<std::string>{"cancelled: Chain cancelled."});
  EXPECT_EQ(analytics.actions(), std::vector<std::string>{R"(chain_cancel {"at_step":2})"});
  auto sent = events.events();
  EXPECT_NE(std::find(sent.begin(), sent.end(), R"(lumo://chains {"id":"ch-12345678","folder":")" +
                                                    project.string() + R"("})"),
            sent.end());
  EXPECT_EQ(error("chain_control", {{"id", "ch-12345678"}, {"action", "cancel"}}),
            "That chain has been cancelled already.");
}

// The chain bar shows only in the chat of the chain's current step, and no step can start from a
// chat that is gone: deleting that chat ends its chain with it rather than leave the chain running
// unseen for good. A chat that ran an earlier step leaves the chain alone.
TEST_F(ChainCommandsTest, DeletingTheChatOfTheCurrentStepCancelsItsChain) {
  save({two_steps("running", "waiting")});
  EXPECT_EQ(value("session_delete", {{"folder", project.string()}, {"sid", first}}), ChainTestJson());
  EXPECT_EQ(stored().status, "running");

  EXPECT_EQ(value("session_delete", {{"folder", project.string()}, {"sid", second}}), ChainTestJson());
  EXPECT_FALSE(store::load_session(data, project.string(), second));
  const records::Chain chain = stored();
  EXPECT_EQ(chain.status, "cancelled");
  EXPECT_EQ(chain.steps[1].status, "cancelled");
  EXPECT_EQ(analytics.actions(), std::vector<std::string>{R"(chain_cancel {"at_step":2})"});
  EXPECT_FALSE(std::filesystem::exists(store::chat_folder_path(data, project.string(), second).value_or("")))
      << "the chain's entry doesn't bring the deleted chat's folder back";
}

TEST_F(ChainCommandsTest, MovingTheLastStepOnFinishesTheChainWithItsNote) {
  struct Case {
    std::string action;
    std::optional<std::string> note;
    bool agent_said;
    std::string handed;
  };
  const Case cases[] = {
      {"hand_over", std::nullopt, false, "(no note — the user moved the chain on)"},
      {"hand_over", std::nullopt, true, "Built and tested."},
      {"continue", "Two tests fail.", true, "Two tests fail."},
  };
  for (const auto& c : cases) {
    second = store::create_session(data, project.string(), "codex").id;
    records::Chain chain = two_steps(c.note ? "paused" : "running", c.note ? "problems" : "waiting");
    chain.steps[1].note = c.note;
    save({chain});
    if (c.agent_said) {
      (void)store::append_transcript_entry(data, project.string(), second,
                                           nlohmann::ordered_json{{"kind", "agent"}, {"text", "Built and tested."}});
      (void)store::append_transcript_entry(data, project.string(), second,
                                           nlohmann::ordered_json{{"kind", "user"}, {"text", "thanks"}});
    }
    EXPECT_EQ(value("chain_control", {{"id", "ch-12345678"}, {"action", c.action}}),
              "That was the last step — the chain is done.");
    records::Chain after = stored();
    EXPECT_EQ(after.status, "done");
    EXPECT_EQ(after.steps[1].status, "done");
    EXPECT_EQ(after.steps[1].note, c.handed);
    EXPECT_EQ(after.steps[1].ended, 1'700'000'000'000u);
    EXPECT_EQ(chain_entries(second), std::vector<std::string>{"done: The chain is done."});
  }
  EXPECT_EQ(analytics.actions().back(), R"(chain_done {"steps":2,"by":"you"})");
}

// A step's turn undone before the user moves the chain on: its reply is no longer what the step
// did (its files went back, and the agent's history loses it at the chat's next turn), so the note
// handed on is the last reply that still stands.
TEST_F(ChainCommandsTest, MovingOnAfterAnUndoHandsOverTheReplyThatStillStands) {
  save({two_steps("running", "waiting")});
  const std::uint64_t start = 1'700'000'000'000;
  const auto say = [&](std::uint64_t at, std::string kind, std::string text) {
    clock.set_wall(at);
    (void)store::append_transcript_entry(
        data, project.string(), second,
        nlohmann::ordered_json{{"kind", std::move(kind)}, {"text", std::move(text)}});
  };
  say(start - 3000, "agent", "Built it; the tests pass.");
  say(start - 2000, "user", "now cache the misses too");
  say(start - 1500, "agent", "Cached the misses.");
  (void)store::append_transcript_entry(data, project.string(), second,
                                       nlohmann::ordered_json{{"kind", "undo"},
                                                              {"n", 2},
                                                              {"since", start - 2000},
                                                              {"redo", "abc1234"},
                                                              {"text", "Undid turn 2"}});
  clock.set_wall(start);
  EXPECT_EQ(value("chain_control", {{"id", "ch-12345678"}, {"action", "hand_over"}}),
            "That was the last step — the chain is done.");
  EXPECT_EQ(stored().steps[1].note, "Built it; the tests pass.");
}

// A next step that can't start, whether the user or the step's hand-off moves the chain on: its
// agent's switch refuses, or the chat it comes from lies in an archived workspace, whose folder
// went with the archive. The chain pauses at the step that handed over, keeping its note, and says
// why; once the cause is gone, "continue" starts the step with that note. Before, the user's move
// left the chain running with no step working and only "cancel" to do, the hand-off's pause put
// the reason in place of the note the next step got, and a step in an archived workspace ran in the
// project's own folder.
TEST_F(ChainCommandsTest, ANextStepThatCannotStartPausesTheChainWithTheNoteKept) {
  const std::string note = "The cache key is the user id.";
  const auto restore_first = [&] {
    records::Session chat = *store::load_session(data, project.string(), first);
    chat.workspace_id.reset();
    store::save_session(data, project.string(), chat);
  };
  struct Case {
    std::string_view why;
    bool by_agent;
    std::function<void()> block;
    std::function<void()> clear;
    std::string error;
  };
  const Case cases[] = {
      {"the switch refuses", false, [&] { refused_switch = "Codex isn't installed."; },
       [&] { refused_switch.reset(); }, "Codex isn't installed."},
      {"the switch refuses the hand-off", true, [&] { refused_switch = "Codex isn't installed."; },
       [&] { refused_switch.reset(); }, "Codex isn't installed."},
      {"the workspace is archived", false,
       [&] { lumo::testing::move_into_archived_workspace(data, home.path(), project, first); }, restore_first,
       std::string(chains::kChainWorkspaceArchived)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    first = store::create_session(data, project.string(), "claude").id;
    handed_prompts.clear();
    records::Chain chain = two_steps("running", "", 0);
    chain.steps[0].status = c.by_agent ? "running" : "waiting";
    chain.steps[0].note = c.by_agent ? std::nullopt : std::optional<std::string>(note);
    if (c.by_agent) chain.pending = std::make_pair(std::string("done"), note);
    save({chain});
    c.block();
    if (c.by_agent) {
      chains->advance_chain_after_turn(project.string(), first, false);
      chains->join();
    } else {
      EXPECT_EQ(error("chain_control", {{"id", "ch-12345678"}, {"action", "hand_over"}}), c.error);
    }
    records::Chain paused = stored();
    EXPECT_EQ(paused.status, "paused");
    EXPECT_EQ(paused.current, 0u);
    EXPECT_EQ(paused.steps[0].status, "blocked");
    EXPECT_EQ(paused.steps[0].note, note);
    EXPECT_EQ(paused.steps[1].status, "");
    EXPECT_FALSE(paused.steps[1].sid);
    EXPECT_TRUE(handed_prompts.empty());
    const std::vector<std::string> entries = chain_entries(first);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "paused: Step 1 is blocked — the chain pauses for you.");
    const auto told = store::read_transcript(data, project.string(), first);
    EXPECT_EQ(told.back().value("note", ""), "Lumo couldn't start step 2: " + c.error);

    c.clear();
    EXPECT_EQ(value("chain_control", {{"id", "ch-12345678"}, {"action", "continue"}}),
              "Moved on: step 2 — Codex — build it — in a new chat.");
    EXPECT_EQ(stored().steps[1].status, "running");
    ASSERT_EQ(handed_prompts.size(), 1u);
    EXPECT_NE(handed_prompts[0].find("handed over with this note:\n---\n" + note + "\n---"),
              std::string::npos)
        << handed_prompts[0];
  }
}

// The `source` of each agent turn, as the turns' analytics record it.
class ChainTurnSources final : public platform::Analytics {
 public:
  void track_event(std::string_view name, const nlohmann::ordered_json& props) override {
    if (name != "agent_turn") return;
    std::lock_guard guard(m_mutex);
    m_sources.push_back(props.value("source", ""));
  }
  std::vector<std::string> sources() {
    std::lock_guard guard(m_mutex);
    return m_sources;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_sources;
};

// The chains over the chats' own agent switch, whose first turns run through a turn runner that
// calls back into the chains (its agents are none: each turn ends at once, without a hand-off).
class ChainStepSwitchTest : public ChainCommandsTest {
 protected:
  void SetUp() override {
    ChainCommandsTest::SetUp();
    stand_ins.runner = &runner;
    stand_ins.rewire();
  }
  // The chats' own switch.
  Result<records::Session> switch_agent(std::string_view in, const turn::AgentSwitch& request) override {
    return turn::switch_chat_agent(context->turn, in, request);
  }

  testing::TurnWorld world{clock};
  turn::SessionEvents turn_events{data, *stand_ins.live_events, events};
  turn::NoChainHooks no_chain_hooks;
  turn::NoVoiceRelay no_voice;
  ChainTurnSources sources;
  turn::NoQuestionCards no_cards;
  turn::NoHistorySync no_history;
  turn::NoTurnAccounts no_accounts;
  turn::NoTurnWorkspace no_workspace;
  turn::NoTurnAgentSide no_agent_side;
  turn::NoChatAttention no_attention;
  turn::NoTurnFollowUps no_follow_ups;
  turn::NoSinkNeighbours no_sink_neighbours;
  store::ChatsBeingMade chats_being_made;
  turn::TurnRunner runner{turn::TurnServices{.data = data,
                                             .clock = clock,
                                             .log = log,
                                             .turns = world.turns,
                                             .claims = world.claims,
                                             .events = turn_events,
                                             .drivers = {},
                                             .chains = no_chain_hooks,
                                             .voice = no_voice,
                                             .analytics = sources,
                                             .questions = no_cards,
                                             .history = no_history,
                                             .active = *stand_ins.active_chat,
                                             .chats_being_made = chats_being_made,
                                             .accounts = no_accounts,
                                             .workspace = no_workspace,
                                             .agents = no_agent_side,
                                             .attention = no_attention,
                                             .chain_steps = *chains,
                                             .follow_ups = no_follow_ups,
                                             .sink_neighbours = no_sink_neighbours}};
};

// A step of another agent than its chat's starts in a new chat made by the chats' agent switch:
// that chat's first turn is a chain turn (its source "chain", and the chains see its end), and the
// step's prompt reaches the agent without ever being written as the user's words.
TEST_F(ChainStepSwitchTest, AStepInANewChatRunsAsTheChainsOwnTurn) {
  records::Chain early = two_steps("paused", "problems", 0);
  early.steps[0].status = "problems";
  early.steps[0].note = "The cache key is unclear.";
  save({early});
  EXPECT_EQ(value("chain_control", {{"id", "ch-12345678"}, {"action", "continue"}}),
            "Moved on: step 2 — Codex — build it — in a new chat.");
  const std::optional<std::string> made = stored().steps[1].sid;
  ASSERT_TRUE(made.has_value());
  ASSERT_NE(*made, second);
  // The turn ended without a hand-off: the step waits for the user.
  ASSERT_TRUE(testing::eventually(
      [&] { return stored().steps[1].status == "waiting" && chain_entries(*made).size() == 2; }))
      << file_text();
  EXPECT_EQ(sources.sources(), std::vector<std::string>{"chain"});
  // (The step's entry is written once the switch is back, which a turn as short as this one may
  // beat.)
  std::vector<std::string> entries = chain_entries(*made);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries,
            (std::vector<std::string>{"step: Step 2 of 2: Codex — build it",
                                      "waiting: Step 2 is waiting for you — it ended its turn without handing over."}));
  for (const auto& entry : store::read_transcript(data, project.string(), *made))
    EXPECT_NE(entry.value("kind", ""), "user") << entry.dump();
  EXPECT_EQ(store::load_session(data, project.string(), *made)->harness, "codex");
}

}  // namespace
}  // namespace lumo::commands
