/*
 * Runs a ChainRunner over a temporary home and reads the outcome back from chains.json, the chats'
 * transcripts and the recorded events, voice texts and analytics. The fixture plays both the turn
 * runner and the agent switch: a step in an existing chat comes in through start_turn, which runs
 * the test's agent_turn and then reports the turn's end, while a step in a new chat comes in
 * through switch_agent, which makes the chat but runs no turn. A hand-off is first kept as pending
 * and takes effect when advance_chain_after_turn is called. Moves can go on in the background, so
 * tests call runner.join() before they read what a move left behind.
 */
#include "chains/ChainRunner.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "TurnTestSupport.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "records/JsonValue.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "turn/AgentSwitch.h"
#include "turn/TurnNeighbours.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace lumo::chains {
namespace {

using Json = nlohmann::ordered_json;
using testing::read_text;
using testing::write_text;

// Unix time in milliseconds. The fake clock stands still at it, so a stored time can be compared
// exactly, and ages are made by subtracting from it: kNow - 5000 is five seconds ago.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Keeps each broadcast as one string, the event's name, a space and the payload. The lock is there
// because the runner may broadcast from a background thread, and sent() gives a copy so the caller
// reads without it.
class ChainRunnerEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_sent.push_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> sent() {
    std::lock_guard guard(m_mutex);
    return m_sent;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_sent;
};

// Keeps actions as “event action props” in one string. The props are ordered JSON, which dumps its
// keys in the order they were added, so tests can compare the whole string; a change of key order
// in the runner breaks them.
class ChainRunnerActions final : public platform::Analytics {
 public:
  void track_event(std::string_view, const nlohmann::ordered_json&) override {}
  void track_action(std::string_view event, std::string_view action, const nlohmann::ordered_json& props) override {
    std::lock_guard guard(m_mutex);
    m_actions.push_back(std::string(event) + " " + std::string(action) + " " + props.dump());
  }
  std::vector<std::string> actions() {
    std::lock_guard guard(m_mutex);
    return m_actions;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_actions;
};

class ChainRunnerVoice final : public turn::VoiceRelay {
 public:
  void queue_voice_relay(turn::VoiceRelayItem item) override {
    {
      // The inner block lets go of the lock before on_relay runs. A test's callback calls back
      // into the runner, which may queue another relay on the same thread, and locking a
      // std::mutex twice there would hang.
      std::lock_guard guard(m_mutex);
      m_texts.push_back(item.text);
    }
    if (on_relay) on_relay();
  }
  // Called after each relay is queued, on the relaying thread.
  std::function<void()> on_relay;
  std::vector<std::string> texts() {
    std::lock_guard guard(m_mutex);
    return m_texts;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_texts;
};

// One turn the chains asked for.
struct StepTurn {
  std::string sid;
  std::string request;
  // Who asked for the turn, as the runner gave it in TurnOrigin; “chain” for a step's turn.
  std::string origin;
};

// The steps' turns and new chats noted; every agent but Cursor is installed.
class ChainRunnerTest : public ::testing::Test, public ChainStepTurns, public ChainAgents {
 protected:
  ChainRunnerTest() : data(home.path(), clock, log) {
    clock.set_wall(kNow);
    std::filesystem::create_directories(project);
    origin = store::create_session(data, folder(), "claude").id;
    // Done in the constructor's body, when all members are built, because the runner may call
    // start_turn, switch_agent and installed on this object from now on.
    runner.attach_turns(*this);
    runner.attach_agents(*this);
  }
  // Background moves call the fixture's overrides and use its members. They must end here, while
  // the object is still whole; when the runner's own destructor runs, the overrides of this class
  // are already gone.
  ~ChainRunnerTest() override { runner.join(); }

  void start_turn(const std::string& in, const std::string& sid, std::string request, turn::TurnOptions options,
                  const turn::TurnOrigin& from) override {
    {
      std::lock_guard guard(m_mutex);
      turns_run.push_back(StepTurn{sid, request, from.origin});
    }
    // As the turn runner does: the start hook, the agent's turn, then the chains.
    if (options.on_started) options.on_started(sid);
    if (agent_turn) agent_turn(sid);
    // Reported as a turn that wasn't stopped. The lock above is released by now, which matters
    // because moving on can come back into switch_agent, and that takes the same lock.
    runner.advance_chain_after_turn(in, sid, false);
  }
  Result<records::Session> switch_agent(std::string_view in, const turn::AgentSwitch& request) override {
    if (!records::parse_harness_id(request.agent)) return Error("unknown harness: " + request.agent);
    // Called before the new chat exists and without the lock, so a test can hold one switch here
    // while another thread arrives.
    if (before_switch) before_switch();
    records::Session chat = store::create_session(data, in, request.agent);
    // The hook works on the chat's record before it is saved, so what it changes there is stored
    // with the chat. Saving first would lose it.
    if (request.hook) request.hook(chat);
    store::save_session(data, in, chat);
    std::lock_guard guard(m_mutex);
    // Noted as the agent's id, a space and the prompt, which is why the tests look for “codex
    // [Lumo chain …” at the start.
    switched.push_back(request.agent + " " + request.text.value_or(""));
    new_chats.push_back(chat.id);
    return chat;
  }
  bool installed(records::HarnessId id) override { return id != records::HarnessId::Cursor; }

  std::string folder() const { return project.string(); }
  std::filesystem::path chains_file() const { return home / ".lumo" / "chains.json"; }

  // Leaves the chat, status and note unset, as for a step that hasn't begun. Tests that need a
  // step under way fill in `sid` and `status` themselves.
  static records::ChainStep step(std::string agent, std::string part, bool plan = false) {
    records::ChainStep s;
    s.agent = std::move(agent);
    s.part = std::move(part);
    s.plan = plan;
    return s;
  }
  // Gives an empty chain when there is none, after a failed expectation, so that a test reports
  // the wrong count instead of crashing on front().
  records::Chain only_chain() {
    auto chains = runner.store().load_chains();
    EXPECT_EQ(chains.size(), 1u);
    return chains.empty() ? records::Chain{} : chains.front();
  }
  // Writes the file straight, past the store, so that a test can set up states, old chains among
  // them, with no pruning, event or transcript entry from the runner.
  void save(const std::vector<records::Chain>& chains) {
    std::filesystem::create_directories(home / ".lumo");
    write_text(chains_file(), *records::write_chains_json(chains));
  }
  std::vector<std::string> chain_entries(const std::string& sid) {
    std::vector<std::string> texts;
    // Each entry becomes “ev: text”, such as “done: The chain is done.”. An entry without one of
    // the fields gives an empty string in its place rather than an exception.
    for (const Json& entry : store::read_transcript(data, folder(), sid))
      if (entry.value("kind", "") == "chain") texts.push_back(entry.value("ev", "") + ": " + entry.value("text", ""));
    return texts;
  }
  // Lists the kind of every entry, whoever wrote it, so a test also notices an entry that isn't
  // the chain's.
  std::vector<std::string> kinds(const std::string& sid) {
    std::vector<std::string> all;
    for (const Json& entry : store::read_transcript(data, folder(), sid)) all.push_back(entry.value("kind", ""));
    return all;
  }
  Json handoff(const std::optional<std::string>& sid, const Json& request) {
    // Waits for the answer, so a test can look at the stored chain straight after. An empty `sid`
    // stands for a request that names no chat.
    return runner.handle_handoff_request(sid, records::JsonValue(request)).get();
  }
  // A running two-step chain: claude (step 1, in `origin`, running) then codex.
  records::Chain running_pair() {
    // `current` is left at its default, which is step 1, as steps are counted from 0 here and from
    // 1 in the texts. The chain is only built; it counts once a test saves it.
    records::Chain chain{.id = "ch-1234abcd",
                         .folder = folder(),
                         .job = "cache the lookups",
                         .steps = {step("claude", "plan the cache"), step("codex", "build it")},
                         .status = "running",
                         .created = kNow - 5000,
                         .updated = kNow - 5000};
    chain.steps[0].sid = origin;
    chain.steps[0].status = "running";
    return chain;
  }
  bool logged(std::string_view text) const {
    for (const std::string& line : log.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<StepTurn> turns() {
    std::lock_guard guard(m_mutex);
    return turns_run;
  }

  testing::TempDir home;
  testing::FakeClock clock;
  testing::CaptureLogger log;
  platform::DataFolder data;
  testing::TurnWorld world{clock};
  ChainRunnerEvents events;
  ChainRunnerActions actions;
  ChainRunnerVoice voice;
  turn::PlainActiveChat active;
  // Built from `home`, so it has to be declared after it. The folder itself is made in the
  // constructor.
  std::filesystem::path project = home / "code" / "app";
  std::string origin;
  // What the step's agent does during its turn, given the chat's id. Left empty, the turn ends
  // without a hand-off.
  std::function<void(const std::string&)> agent_turn;
  // Called as each switch begins, on the switching thread.
  std::function<void()> before_switch;
  std::mutex m_mutex;
  std::vector<StepTurn> turns_run;
  std::vector<std::string> switched;
  std::vector<std::string> new_chats;
  // Declared last: it is built from the members above, and being destroyed first it doesn't
  // outlive any of them.
  ChainRunner runner{ChainServices{data, clock, log, events, actions, world.turns, voice, active}};
};

TEST_F(ChainRunnerTest, RefusedStartsWriteNothing) {
  struct Case {
    std::vector<records::ChainStep> steps;
    std::string error;
    std::string action;  // the analytics record, when one is made
  };
  // One step is too few for a plain chain, but a step with a helper may stand alone. That is why
  // the last row below gets past the count and is refused for the busy chat instead.
  records::ChainStep helped = step("claude", "plan");
  helped.helper = "Use a helper";
  // Puts step 1 of a running chain into `origin`, which makes that chat busy. The first two rows
  // start from it too and still hear about the number of steps, so the count is checked before the
  // busy chat.
  save({running_pair()});
  const std::string before = read_text(chains_file());
  const Case cases[] = {
      {{step("claude", "a")}, "A chain has 2 to 3 steps.", R"(chat_action chain_refused {"why":"steps"})"},
      {{step("claude", "a"), step("codex", "b"), step("pi", "c"), step("codex", "d")},
       "A chain has 2 to 3 steps.",
       R"(chat_action chain_refused {"why":"steps"})"},
      {{helped}, kChainBusy.data(), R"(chat_action chain_refused {"why":"busy"})"},
  };
  for (const Case& c : cases) {
    auto started = runner.start_chain(folder(), origin, "job", c.steps);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), c.error);
    EXPECT_EQ(actions.actions().back(), c.action);
  }
  // From a chat that runs no step: an agent that isn't there refuses before anything is saved.
  const std::string free_chat = store::create_session(data, folder(), "claude").id;
  // The bad agent is the second step, and the message counts from 1. The first step is fine, so
  // the check has to go through all steps before the chain is saved.
  auto unknown = runner.start_chain(folder(), free_chat, "job", {step("claude", "a"), step("aider", "b")});
  EXPECT_EQ(unknown.error().message(), "Step 2: Lumo doesn't know the agent \"aider\".");
  auto missing = runner.start_chain(folder(), free_chat, "job", {step("cursor", "a"), step("claude", "b")});
  EXPECT_EQ(missing.error().message(), "Step 1: Cursor isn't installed on this computer.");
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotInstalled);
  EXPECT_EQ(read_text(chains_file()), before);

  write_text(home / ".lumo" / "config.json", R"({"chains": false})");
  // The empty list has the wrong number of steps too, yet the answer is that chains are off: the
  // setting is checked first, and it is read at each start, as the file was written after the
  // runner was built.
  auto off = runner.start_chain(folder(), free_chat, "job", {});
  EXPECT_EQ(off.error().message(), kChainsOff);
  EXPECT_EQ(actions.actions().back(), R"(chat_action chain_refused {"why":"off"})");
  EXPECT_EQ(read_text(chains_file()), before);
}

// The whole road of a chain: step 1 in the chat it came from, its agent's hand-off, the hand-over
// at the end of its turn, and step 2 in a new chat of the other agent with the note.
TEST_F(ChainRunnerTest, AHandOffMovesTheChainToTheNextStep) {
  // Runs in the middle of step 1's turn. It reads the chain's id from the file, so the chain must
  // be saved before its first turn starts. The spaces around the id and the note test that both
  // are trimmed.
  agent_turn = [this](const std::string& sid) {
    const records::Chain chain = only_chain();
    EXPECT_EQ(handoff(sid, Json{{"chain", " " + chain.id + " "}, {"status", "done"}, {"note", "  the plan is in PLAN.md "}}),
              (Json{{"ok", true}, {"text", kHandoffTaken}}));
  };
  auto started = runner.start_chain(folder(), origin, "  cache the lookups ",
                                    {step("claude", "plan the cache"), step("codex", "build it")});
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(*started,
            "Chain started: Claude Code — plan the cache, then Codex — build it. Step 1 is Claude Code — plan the "
            "cache — in this chat. Lumo moves on by itself when each step is done; you'll hear it.");
  runner.join();

  const records::Chain chain = only_chain();
  EXPECT_EQ(chain.job, "cache the lookups");
  EXPECT_EQ(chain.status, "running");
  // Counted from 0, so 1 is the second step. The note moved from `pending` into step 1, which is
  // what step 2's prompt is made from.
  EXPECT_EQ(chain.current, 1u);
  EXPECT_FALSE(chain.pending.has_value());
  EXPECT_EQ(chain.steps[0].status, "done");
  EXPECT_EQ(chain.steps[0].note, "the plan is in PLAN.md");
  EXPECT_EQ(chain.steps[0].ended, kNow);
  EXPECT_EQ(chain.steps[1].status, "running");
  ASSERT_EQ(new_chats.size(), 1u);
  EXPECT_EQ(chain.steps[1].sid, new_chats[0]);

  // Step 1 ran in the origin chat as a chain turn, its prompt never recorded as the user's.
  ASSERT_EQ(turns().size(), 1u);
  // Just one turn went through start_turn. Step 2 was started by switch_agent, which runs no turn
  // here, and so the chain rests with step 2 running.
  EXPECT_EQ(turns()[0].sid, origin);
  EXPECT_EQ(turns()[0].origin, "chain");
  // rfind with position 0 can match only at the very start, so this checks the beginning of the
  // prompt and leaves the rest open.
  EXPECT_EQ(turns()[0].request.rfind("[Lumo chain " + chain.id + " — you are step 1 of 2]", 0), 0u);
  EXPECT_EQ(kinds(origin), (std::vector<std::string>{"chain", "chain"}));
  EXPECT_EQ(chain_entries(origin), (std::vector<std::string>{"step: Step 1 of 2: Claude Code — plan the cache",
                                                             "handover: Step 1 done — Codex takes over."}));
  // Step 2 got the note in a new Codex chat.
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0].rfind("codex [Lumo chain " + chain.id + " — you are step 2 of 2]", 0), 0u);
  EXPECT_NE(switched[0].find("Step 1 (Claude Code) handed over with this note:\n---\nthe plan is in PLAN.md\n---"),
            std::string::npos);
  EXPECT_EQ(chain_entries(new_chats[0]), (std::vector<std::string>{"step: Step 2 of 2: Codex — build it"}));
  EXPECT_EQ(voice.texts(), (std::vector<std::string>{
                               "Step 1 of the chain is done (Claude Code — plan the cache). Codex takes over now — "
                               "build it. Tell the user in one short sentence."}));
  const auto tracked = actions.actions();
  // Both records are looked for anywhere in the list, so the test doesn't depend on whether
  // start_chain or the background move records first. `to_step` counts from 1: 2 is Codex's step.
  EXPECT_NE(std::find(tracked.begin(), tracked.end(),
                      R"(chat_action chain_start {"steps":2,"agents":["claude","codex"]})"),
            tracked.end());
  EXPECT_NE(std::find(tracked.begin(), tracked.end(), R"(chat_action chain_handover {"to_step":2,"by":"agent"})"),
            tracked.end());
}

TEST_F(ChainRunnerTest, HandOffsThatCantApplyChangeNothing) {
  // Just the id and the chain's status differ from the running chain. Step 1 still says “running”
  // and sits in `origin`, so the refusals for these two come from the chain's status alone.
  records::Chain paused = running_pair();
  paused.id = "ch-paused00";
  paused.status = "paused";
  records::Chain cancelled = running_pair();
  cancelled.id = "ch-cancel00";
  cancelled.status = "cancelled";
  save({running_pair(), paused, cancelled});
  const std::string before = read_text(chains_file());
  struct Case {
    std::optional<std::string> sid;
    Json request;
    std::string error;
  };
  const std::string bad = "status must be done | blocked | problems, with a note";
  const std::string not_step = "This isn't the chain's running step — nothing changed.";
  // The first three rows fail on the request itself: the status must match in lower case, a note
  // of blanks is empty once trimmed, and a number is no note. The others are well formed and fail
  // on the chain's id, the chat or the chain's state.
  const Case cases[] = {
      {origin, {{"chain", "ch-1234abcd"}, {"status", "Done"}, {"note", "n"}}, bad},
      {origin, {{"chain", "ch-1234abcd"}, {"status", "done"}, {"note", "   "}}, bad},
      {origin, {{"chain", "ch-1234abcd"}, {"status", "done"}, {"note", 7}}, bad},
      {origin, {{"chain", "ch-nothere0"}, {"status", "done"}, {"note", "n"}}, "Lumo has no chain ch-nothere0"},
      {"chat-other", {{"chain", "ch-1234abcd"}, {"status", "done"}, {"note", "n"}}, not_step},
      {std::nullopt, {{"chain", "ch-1234abcd"}, {"status", "done"}, {"note", "n"}}, not_step},
      {origin, {{"chain", "ch-paused00"}, {"status", "done"}, {"note", "n"}}, not_step},
      {origin, {{"chain", "ch-cancel00"}, {"status", "done"}, {"note", "n"}}, not_step},
  };
  for (const Case& c : cases) EXPECT_EQ(handoff(c.sid, c.request), (Json{{"error", c.error}})) << c.request.dump();
  // Compared byte for byte, so even a rewrite that only touched `updated` would show.
  EXPECT_EQ(read_text(chains_file()), before);
  EXPECT_TRUE(events.sent().empty());
}

TEST_F(ChainRunnerTest, TheEndOfAStepsTurnPausesWaitsOrFinishes) {
  // One turn of step 1: the hand-offs its agent reports, in order, whether the turn was stopped,
  // and what the chain, the transcript and the voice show afterwards.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> handoffs;
    bool stopped;
    // Drops the second step, so that step 1 is the last one and “done” ends the chain.
    bool last_step;
    std::string chain_status;
    std::string step_status;
    std::vector<std::string> entries;
    std::vector<std::string> relays;
    // The step's note after: what it hands over, or why it paused.
    std::optional<std::string> note;
  };
  // Longer than the voice text allows. The relay carries the first 600 characters and an ellipsis,
  // while the step keeps all 700.
  const std::string long_note(700, 'x');
  // Of two hand-offs in one turn the later counts: “done” then “problems” pauses the chain. In a
  // stopped turn “blocked” still pauses, but “done” doesn't move on: the step waits and keeps its
  // note for the user's go. Neither stopped turn is told by voice. Without a hand-off the voice
  // quotes the agent's last words, which are empty here as the chat has none, hence “it says: .”.
  const Case cases[] = {
      {"done then problems",
       {{"done", "all built"}, {"problems", "two tests fail"}},
       false,
       false,
       "paused",
       "problems",
       {"paused: Step 1 found problems — the chain pauses for you."},
       {"The chain is paused: step 1 (Claude Code) found problems: two tests fail. Tell the user, briefly, "
        "and ask "
        "whether to continue or cancel the chain."},
       "two tests fail"},
      {"blocked and stopped",
       {{"blocked", "no access"}},
       true,
       false,
       "paused",
       "blocked",
       {"paused: Step 1 is blocked — the chain pauses for you."},
       {},
       "no access"},
      {"done but stopped",
       {{"done", "all built"}},
       true,
       false,
       "running",
       "waiting",
       {"waiting: Step 1 is waiting for you — it ended its turn without handing over."},
       {},
       "all built"},
      {"no hand-off",
       {},
       false,
       false,
       "running",
       "waiting",
       {"waiting: Step 1 is waiting for you — it ended its turn without handing over."},
       {"Step 1 of the chain (Claude Code) ended its turn without handing over — it says: . Tell the user, "
        "briefly. If "
        "they answer, send it to this chat; if they say it's done, hand it over (chain_control)."},
       std::nullopt},
      {"last step done",
       {{"done", long_note}},
       false,
       true,
       "done",
       "done",
       {"done: The chain is done."},
       {"The chain is done. Claude Code says: " + std::string(600, 'x') + "…. Tell the user, briefly."},
       long_note},
  };
  for (const Case& c : cases) {
    records::Chain chain = running_pair();
    if (c.last_step) chain.steps.pop_back();
    // A chain of a single step is allowed only with a helper, so the shortened chain gets one.
    if (c.last_step) chain.steps.back().helper = "Use a helper";
    save({chain});
    // A new chat for each row, so chain_entries gives this row's entries and none of the rows
    // before.
    const std::string sid = store::create_session(data, folder(), "claude").id;
    chain.steps[0].sid = sid;
    save({chain});
    for (const auto& [status, note] : c.handoffs)
      EXPECT_EQ(handoff(sid, Json{{"chain", chain.id}, {"status", status}, {"note", note}}).value("ok", false), true);
    // The voice's list grows over all rows; only what comes after this point belongs to the
    // current one.
    const std::size_t relays_before = voice.texts().size();
    runner.advance_chain_after_turn(folder(), sid, c.stopped);
    runner.join();
    const records::Chain after = only_chain();
    EXPECT_EQ(after.status, c.chain_status) << c.name;
    EXPECT_EQ(after.steps[0].status, c.step_status) << c.name;
    // The end of the turn uses the hand-off up whatever comes of it. One left over would be taken
    // for the result of the step's next turn.
    EXPECT_FALSE(after.pending.has_value()) << c.name;
    EXPECT_EQ(after.steps[0].note, c.note) << c.name;
    EXPECT_EQ(chain_entries(sid), c.entries) << c.name;
    const auto texts = voice.texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + relays_before, texts.end()), c.relays) << c.name;
  }
  // No row moves to a second step: the only plain “done” with a step after it came from a stopped
  // turn.
  EXPECT_TRUE(switched.empty());
}

TEST_F(ChainRunnerTest, ATurnInAPausedChainsChatChangesNothing) {
  records::Chain paused = running_pair();
  paused.status = "paused";
  save({paused});
  const std::string before = read_text(chains_file());
  // The end of a turn, then the start of one, both in the chat of the chain's step. While the
  // chain is paused the user may talk with that chat, and neither may wake the chain; that takes
  // an action of theirs.
  runner.advance_chain_after_turn(folder(), origin, false);
  runner.resume_waiting_chain_step(origin);
  EXPECT_EQ(read_text(chains_file()), before);
}

TEST_F(ChainRunnerTest, ANextStepThatCantStartPausesTheChainBlocked) {
  // Step 2 needs a new chat made from step 1's chat, which was deleted meanwhile.
  records::Chain chain = running_pair();
  chain.steps[0].sid = "chat-gone";
  // Sets the hand-off as already reported, so the end of the turn goes straight to starting step
  // 2.
  chain.pending = std::make_pair(std::string("done"), std::string("built"));
  save({chain});
  runner.advance_chain_after_turn(folder(), "chat-gone", false);
  runner.join();
  const records::Chain after = only_chain();
  EXPECT_EQ(after.status, "paused");
  // The chain stays at step 1 rather than at a step that has no chat, so that continuing tries
  // step 2 again.
  EXPECT_EQ(after.current, 0u);
  EXPECT_EQ(after.steps[0].status, "blocked");
  // The reason is told and logged; the step keeps the note it hands over once the user continues.
  EXPECT_EQ(after.steps[0].note, "built");
  EXPECT_TRUE(logged("[lumo] chain ch-1234abcd: step 2 didn't start: The chat the chain came from isn't here "
                           "any more."));
}

TEST_F(ChainRunnerTest, AWaitingStepRunsAgainWhenItsChatsTurnBegins) {
  records::Chain chain = running_pair();
  chain.steps[0].status = "waiting";
  // A hand-off kept from a stopped turn: the turn that runs now decides what the step hands over.
  chain.steps[0].note = "all built";
  save({chain});
  // Given just the chat's id, the runner has to find the chain whose current step sits in that
  // chat.
  runner.resume_waiting_chain_step(origin);
  EXPECT_EQ(only_chain().steps[0].status, "running");
  EXPECT_FALSE(only_chain().steps[0].note);
  // The last event names the chain and its folder but doesn't carry the new state.
  EXPECT_EQ(events.sent().back(), R"(lumo://chains {"id":"ch-1234abcd","folder":")" + folder() + R"("})");
}

// The start's pass over the chains a quit left running: a step whose turn began and has none now
// is settled as its turn's end would have settled it, without moving on; one whose turn never
// began goes back to the hand-over before it (a first step's chain ends); what has a turn, or
// isn't running, stays.
TEST_F(ChainRunnerTest, StepsLeftRunningByTheLastQuitAreSettledAtStart) {
  struct Case {
    std::string name;
    std::size_t current;  // the step left: 0 in `origin`, 1 in a chat of its own
    std::string before;   // "<chain status>/<step status>"
    std::string pending;  // "<status> <note>" of a hand-off reported, or none
    // Whether the step got as far as its turn. The loop below turns this into a message count and
    // a “step” entry in its chat.
    bool began;
    bool turn_running;
    std::string after;                 // "<chain status> @<current>: <status> <note> | ..."
    std::vector<std::string> entries;  // the chain entries added in the current step's chat
  };
  const std::string waits = "waiting: Step 2 is waiting for you — Lumo was closed before it handed over.";
  const std::string halt = "paused: Step 2 is blocked — the chain pauses for you.";
  const std::string again = "waiting: Lumo was closed before step 2 began — hand over again to start it.";
  const std::string ends = "cancelled: Chain cancelled — Lumo was closed before its first step began.";
  // In “handed” the reported “done ok” doesn't start a next step: the step waits and keeps “ok” as
  // its note. In “never began” the chain falls back from @1 to @0, where step 1 waits with its
  // note p1, and step 2 loses its status. The first step has nothing before it to fall back to, so
  // its chain is cancelled. The last three rows come out as they went in.
  const Case cases[] = {
      {"no turn", 1, "running/running", "", true, false, "running @1: done p1 | waiting ", {waits}},
      {"handed", 1, "running/running", "done ok", true, false, "running @1: done p1 | waiting ok", {waits}},
      {"halt", 1, "running/running", "blocked x", true, false, "paused @1: done p1 | blocked x", {halt}},
      {"never began", 1, "running/running", "", false, false, "running @0: waiting p1 |  ", {again}},
      {"first never began", 0, "running/running", "", false, false, "cancelled @0: cancelled  |  ", {ends}},
      {"turn running", 1, "running/running", "", true, true, "running @1: done p1 | running ", {}},
      {"already waiting", 1, "running/waiting", "", true, false, "running @1: done p1 | waiting ", {}},
      {"paused", 1, "paused/problems", "", true, false, "paused @1: done p1 | problems ", {}},
  };
  // For example “running @1: done p1 | waiting ”: a step without a note ends in a bare space, and
  // a step that hasn't begun gives two.
  const auto summary = [](const records::Chain& chain) {
    std::string text = chain.status + " @" + std::to_string(chain.current) + ":";
    for (std::size_t i = 0; i < chain.steps.size(); ++i)
      text += (i ? " | " : " ") + chain.steps[i].status + " " + chain.steps[i].note.value_or("");
    return text;
  };
  for (const Case& c : cases) {
    records::Chain chain = running_pair();
    chain.status = c.before.substr(0, c.before.find('/'));
    chain.current = c.current;
    std::string sid = origin;
    if (c.current == 1) {
      chain.steps[0].status = "done";
      // Step 1 counts as handed over with note p1; it should survive whatever happens to step 2.
      chain.steps[0].note = "p1";
      sid = store::create_session(data, folder(), "codex").id;
    }
    chain.steps[c.current].sid = sid;
    chain.steps[c.current].status = c.before.substr(c.before.find('/') + 1);
    if (!c.pending.empty())
      chain.pending =
          std::make_pair(c.pending.substr(0, c.pending.find(' ')), c.pending.substr(c.pending.find(' ') + 1));
    save({chain});
    // The step's turn began when its chat took a request and tells of the step's start.
    for (const std::string& chat : {origin, sid})
      store::update_session(data, folder(), chat, [&](records::Session& record) {
        // `origin` counts one message in every row, even in “first never began”. There the missing
        // “step” entry alone shows that the step's turn didn't begin, so the message count can't
        // be the only test.
        record.msg_count = chat == origin || c.began ? 1 : 0;
        return store::Save::Yes;
      });
    // Written before the entries are counted below, so this “step” entry isn't taken for one that
    // the pass added.
    if (c.began) runner.record_chain_step_event(folder(), sid, chain, c.current);
    std::map<std::string, std::size_t> entries_before;
    for (const std::string& chat : {origin, sid})
      entries_before[chat] = chain_entries(chat).size();
    // A row whose expected text equals the starting state expects the pass to count nothing; the
    // others expect exactly one chain settled.
    const bool changes = summary(chain) != c.after;
    EXPECT_EQ(
        runner.settle_steps_after_restart([&](std::string_view in) { return c.turn_running && in == sid; }),
        changes ? 1u : 0u)
        << c.name;
    const records::Chain after = only_chain();
    EXPECT_EQ(summary(after), c.after) << c.name;
    // The pass uses up a hand-off when it settles a step. The rows that stay as they are carry
    // none, so no row ends with one pending.
    EXPECT_EQ(after.pending.has_value(), !changes && chain.pending) << c.name;
    // The chat of the step the chain is at now, not of the one it was at. In “never began” that is
    // `origin`, where the note to hand over again has to be seen.
    const std::string shown = *after.steps[after.current].sid;
    const std::vector<std::string> all = chain_entries(shown);
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(entries_before[shown]), all.end()),
        c.entries)
        << c.name;
    if (!c.began && c.current == 1) {
      // Step 2 lets go of the chat that didn't begin, so that handing over again isn't tied to it.
      EXPECT_FALSE(after.steps[1].sid.has_value()) << c.name;
    }
  }
  // Settling only writes the chain and its entry: no turn, no new chat and nothing said aloud.
  EXPECT_TRUE(turns().empty());
  EXPECT_TRUE(switched.empty());
  EXPECT_TRUE(voice.texts().empty());
}

// A step this run started is its turn's to settle, even while the turn hasn't claimed its chat yet.
TEST_F(ChainRunnerTest, AStepStartedByThisRunIsLeftToItsTurn) {
  std::vector<std::size_t> settled;
  agent_turn = [&](const std::string&) {
    // Runs the pass inside the step's own turn and claims that no chat has a turn. By the file
    // alone the step looks left behind, so the runner must know which steps it started itself.
    settled.push_back(runner.settle_steps_after_restart([](auto) { return false; }));
  };
  ASSERT_TRUE(runner.start_chain(folder(), origin, "cache the lookups",
                                 {step("claude", "plan the cache"), step("codex", "build it")}));
  runner.join();
  EXPECT_EQ(settled, std::vector<std::size_t>{0});
  // Its turn's end, not the pass, made it wait.
  EXPECT_EQ(chain_entries(origin).back(),
            "waiting: Step 1 is waiting for you — it ended its turn without handing over.");
  // The step waits now and no longer runs, so a later pass has nothing to settle either.
  EXPECT_EQ(runner.settle_steps_after_restart([](auto) { return false; }), 0u);
}

TEST_F(ChainRunnerTest, UserActions) {
  struct Case {
    std::string name;
    std::string chain_status;
    std::string step_status;
    std::optional<std::string> note;
    std::string action;
    // What the user reads: the answer if `ok`, otherwise the error's message.
    std::string answer;  // or the error
    bool ok;
  };
  // A finished or cancelled chain says so before the action is looked at, as “stop” on the done
  // chain shows; on a paused chain the same word is an unknown action. Words must match exactly,
  // so “Cancel” is refused too. “hand_over” on a waiting step works without a note, while
  // “continue” on a running step is turned down and leaves its turn alone.
  const Case cases[] = {
      {"still working", "running", "running", std::nullopt, "continue",
       "Step 1 (Claude Code) is still working — it moves on by itself when it's done.", false},
      {"unknown action", "paused", "problems", "bugs", "stop", "action must be continue | hand_over | cancel", false},
      {"capital cancel", "paused", "problems", "bugs", "Cancel", "action must be continue | hand_over | cancel", false},
      {"done chain", "done", "done", "n", "stop", "That chain has finished already.", false},
      {"cancelled chain", "cancelled", "cancelled", "n", "continue", "That chain has been cancelled already.", false},
      {"cancel", "paused", "problems", "bugs", "cancel",
       "Cancelled the chain at step 1 (Claude Code). What it changed so far stays in the workspace.", true},
      {"continue after problems", "paused", "problems", "two bugs", "continue",
       "Moved on: step 2 — Codex — build it — in a new chat.", true},
      {"hand over without a note", "running", "waiting", std::nullopt, "hand_over",
       "Moved on: step 2 — Codex — build it — in a new chat.", true},
  };
  for (const Case& c : cases) {
    records::Chain chain = running_pair();
    chain.status = c.chain_status;
    chain.steps[0].status = c.step_status;
    chain.steps[0].note = c.note;
    save({chain});
    const std::string before = read_text(chains_file());
    // Emptied for each row, as the check below expects exactly one switch.
    switched.clear();
    auto answer = runner.apply_chain_action(chain.id, c.action);
    // The answer may come before the move's work is done, so the stored chain and the switch are
    // read after this.
    runner.join();
    if (!c.ok) {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error().message(), c.answer) << c.name;
      EXPECT_EQ(read_text(chains_file()), before) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().message();
    EXPECT_EQ(*answer, c.answer) << c.name;
    const records::Chain after = only_chain();
    if (c.action == "cancel") {
      EXPECT_EQ(after.status, "cancelled");
      EXPECT_EQ(after.steps[0].status, "cancelled");
      // `origin` is shared by all rows and its entries pile up, so the last one is the one this
      // action wrote.
      EXPECT_EQ(chain_entries(origin).back(), "cancelled: Chain cancelled.");
    } else {
      EXPECT_EQ(after.status, "running");
      EXPECT_EQ(after.current, 1u);
      ASSERT_EQ(switched.size(), 1u);
      // With no note from the step, the next agent is told so in its place rather than given an
      // empty block.
      const std::string note = c.note.value_or("(no note — the user moved the chain on)");
      EXPECT_NE(switched[0].find("handed over with this note:\n---\n" + note + "\n---"), std::string::npos) << c.name;
      EXPECT_EQ(chain_entries(origin).back(), "handover: Moved on by you — Codex takes over.");
    }
  }
}

// The user hands the build step over from its chat, and the review goes back to the planning
// step's chat: the windows open that chat, as they open a step's new chat. They stayed on the build
// chat, which no longer showed the chain, while the answer said the review ran "in this chat".
TEST_F(ChainRunnerTest, AStepInAnEarlierChatOpensThatChat) {
  records::Chain chain = running_pair();
  // The third step has the same agent as the first, whose chat is `origin`. This is what lets it
  // run there instead of in a new chat.
  chain.steps.push_back(step("claude", "review it"));
  chain.steps[0].status = "done";
  const std::string built_in = store::create_session(data, folder(), "codex").id;
  chain.steps[1].sid = built_in;
  chain.steps[1].status = "waiting";
  chain.current = 1;
  save({chain});
  // Makes the build chat the open one, so that `origin` being active at the end can only come from
  // the move.
  active.activate_chat(folder(), built_in);
  auto answer = runner.apply_chain_action(chain.id, "hand_over");
  runner.join();
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(*answer, "Moved on: step 3 — Claude Code — review it — in this chat.");
  EXPECT_EQ(only_chain().steps[2].sid, origin);
  EXPECT_EQ(active.active_chat_id(), origin);
}

// Two moves on at once, a click while the voice hands the waiting step over (or two pages): the
// next step starts once, and the other move hears that it works. Both started it, each in a new
// chat of its own, and one agent did the step's work out of the chain's sight. The first switch
// waits for the second move to reach the switch too, for a second at most: the moves going one at
// a time keep it out.
TEST_F(ChainRunnerTest, TwoMovesOnAtOnceStartTheNextStepOnce) {
  records::Chain chain = running_pair();
  chain.steps[0].status = "waiting";
  save({chain});
  // Counts the moves that have reached the switch. Atomic, as both threads may raise and read it.
  std::atomic<int> switching = 0;
  before_switch = [&] {
    ++switching;
    // Real time, not the fixture's clock: that one stands still, and the loop would never reach
    // its limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (switching.load() < 2 && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
  };
  // Each thread fills a slot of its own, and both are read only after the other thread was joined,
  // so the array needs no lock. The optional lets a slot be empty until then.
  std::optional<Result<std::string>> answers[2];
  {
    std::thread other([&] { answers[1] = runner.apply_chain_action(chain.id, "hand_over"); });
    answers[0] = runner.apply_chain_action(chain.id, "hand_over");
    other.join();
  }
  runner.join();
  EXPECT_EQ(new_chats.size(), 1u);
  std::vector<std::string> told;
  for (const auto& answer : answers)
    told.push_back(*answer ? **answer : answer->error().message());
  // Either thread may win, so the answers are sorted before they are compared. The loser hears
  // about step 2, not step 1: it looked at the chain after the winner had moved it on.
  std::ranges::sort(told);
  EXPECT_EQ(told, (std::vector<std::string>{
                      "Moved on: step 2 — Codex — build it — in a new chat.",
                      "Step 2 (Codex) is still working — it moves on by itself when it's done."}));
  const records::Chain after = only_chain();
  EXPECT_EQ(after.current, 1u);
  ASSERT_EQ(new_chats.size(), 1u);
  EXPECT_EQ(after.steps[1].sid, new_chats[0]);
}

// A hand-off's move on finds the chain moved on by the user since the step's turn ended, or
// cancelled: it starts nothing.
TEST_F(ChainRunnerTest, AHandOffsMoveOnAfterTheUsersStartsNothing) {
  for (const std::string action : {"hand_over", "cancel"}) {
    SCOPED_TRACE(action);
    new_chats.clear();
    records::Chain chain = running_pair();
    chain.pending = std::make_pair(std::string("done"), std::string("all built"));
    save({chain});
    // The user's action comes as the step's turn has ended and its hand-off is taken, before the
    // move on that the hand-off asks for.
    bool acted = false;
    // The relay falls between the hand-off being taken and the next step being started, so acting
    // from inside it gives the exact order the test needs, without a second thread.
    voice.on_relay = [&] {
      // Acts on the first relay only. The user's own move can queue a relay too, which would lead
      // back here and act again.
      if (std::exchange(acted, true)) return;
      EXPECT_TRUE(runner.apply_chain_action(chain.id, action).has_value());
    };
    runner.advance_chain_after_turn(folder(), origin, false);
    runner.join();
    // The callback holds references to `acted` and `action`, which end with this pass of the loop.
    // It is taken away after join(), when no relay can be under way.
    voice.on_relay = nullptr;
    EXPECT_TRUE(acted);
    // After “hand_over” the one new chat is the user's; a second would mean the hand-off had
    // started step 2 again. After “cancel” there must be none.
    EXPECT_EQ(new_chats.size(), action == "cancel" ? 0u : 1u);
  }
}

TEST_F(ChainRunnerTest, TheLastStepMovedOnByTheUserEndsTheChain) {
  records::Chain chain = running_pair();
  // The chain stands at its second and last step, so “continue” has no step to start and ends the
  // chain instead, even though that step was blocked.
  chain.current = 1;
  chain.status = "paused";
  chain.steps[1].sid = origin;
  chain.steps[1].status = "blocked";
  save({chain});
  EXPECT_EQ(*runner.apply_chain_action(chain.id, "continue"), "That was the last step — the chain is done.");
  EXPECT_EQ(only_chain().status, "done");
  EXPECT_EQ(chain_entries(origin).back(), "done: The chain is done.");
  // “you” marks an end brought about by the user; a move made by a hand-off is recorded with
  // “agent”.
  EXPECT_EQ(actions.actions().back(), R"(chat_action chain_done {"steps":2,"by":"you"})");
}

TEST_F(ChainRunnerTest, PruningAndUnreadableFiles) {
  records::Chain old_done = running_pair();
  old_done.id = "ch-olddone0";
  old_done.status = "done";
  // Exactly seven days old in milliseconds (7 × 24 × 3,600 × 1,000), the first age at which a
  // finished chain is dropped.
  old_done.created = old_done.updated = kNow - 604'800'000;
  records::Chain kept_done = old_done;
  kept_done.id = "ch-keptdone";
  // One millisecond short of seven days, so it stays. Together with the chain above it fixes the
  // limit to the millisecond.
  kept_done.updated = kNow - 604'799'999;
  records::Chain old_paused = old_done;
  old_paused.id = "ch-oldpause";
  old_paused.status = "paused";
  // A whole 365 days old and still kept: age removes finished chains, while a paused one waits for
  // the user.
  old_paused.updated = kNow - 31'536'000'000;
  save({old_done, kept_done, old_paused, running_pair()});
  EXPECT_EQ(runner.store().load_chains().size(), 4u);  // plain reads never prune
  // The change itself does nothing. Writing the file is what prunes, so any change to one chain
  // also clears out old ones.
  ASSERT_TRUE(runner.store().change_chain("ch-1234abcd", [](records::Chain&) {}).has_value());
  std::vector<std::string> ids;
  for (const records::Chain& c : runner.store().load_chains()) ids.push_back(c.id);
  // The chains that remain keep their order in the file.
  EXPECT_EQ(ids, (std::vector<std::string>{"ch-keptdone", "ch-oldpause", "ch-1234abcd"}));

  // One bad chain is left out; the rest still count.
  Json list = Json::parse(read_text(chains_file()));
  // A chain with nothing but an id can't be read as one. It goes to the front, so the log, which
  // counts from 1, calls it chain 1.
  list.insert(list.begin(), Json{{"id", "ch-broken00"}});
  write_text(chains_file(), list.dump());
  EXPECT_EQ(runner.store().load_chains().size(), 3u);
  EXPECT_TRUE(logged("[lumo] chains.json: chain 1 skipped"));
  // The next change writes the chains that read, and keeps the whole file aside.
  const std::string with_broken = read_text(chains_file());
  ASSERT_TRUE(runner.store().change_chain("ch-1234abcd", [](records::Chain&) {}).has_value());
  // The name ends in the clock's time in milliseconds. The copy holds the file as it was, the
  // unreadable chain included, because the rewrite leaves that chain out.
  EXPECT_EQ(read_text(home / ".lumo" / fmt::format("chains.json.bad-{}", clock.now_unix_ms())), with_broken);
  EXPECT_EQ(runner.store().load_chains().size(), 3u);

  // A file that doesn't parse is set aside, never read as empty and written over.
  write_text(chains_file(), "[{not json");
  // The change must fail here: with no readable list, writing would replace all the chains with
  // nothing.
  EXPECT_FALSE(runner.store().change_chain("ch-1234abcd", [](records::Chain&) {}).has_value());
  bool set_aside = false;
  for (const auto& entry : std::filesystem::directory_iterator(home / ".lumo"))
    if (entry.path().filename().string().starts_with("chains.json.bad-")) {
      // Found by its content rather than by an exact name. The clock hasn't moved since the copy
      // made above, so the time alone can't tell the two apart.
      set_aside = set_aside || read_text(entry.path()) == "[{not json";
    }
  EXPECT_TRUE(set_aside);
}

}  // namespace
}  // namespace lumo::chains
