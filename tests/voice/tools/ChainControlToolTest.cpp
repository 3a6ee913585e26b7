// The voice's chain_control tool through the dispatcher, over the real chains: which chain the
// voice means, its state line, and the user's actions with their answers.
#include "voice/tools/ChainControlTool.h"

#include "../live/LiveRig.h"
#include "chains/ChainRunner.h"
#include "records/Chains.h"
#include "turn/TurnNeighbours.h"
#include "platform/Analytics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// The wall time the rig's clock is set to. The chains below are dated 1000 before it, so they lie
// in the past for the code that reads them.
constexpr std::uint64_t kChainNow = 1'700'000'000'000;

class ChainToolAnalytics final : public platform::Analytics {
 public:
  void track_event(std::string_view, const nlohmann::ordered_json&) override {}
  void track_action(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
};

class ChainControlToolTest : public ::testing::Test {
 protected:
  ChainControlToolTest() { rig.clock.set_wall(kChainNow); }
  // The runtime is stopped first, so no further voice task can reach the runner. Then the runner's
  // own work is waited for while the rig and the other members it uses still exist.
  ~ChainControlToolTest() override {
    rig.runtime.shutdown();
    runner.join();
  }

  // A chain of the project: claude in `first`, then codex in `second` once it has started; the
  // current step has the given status.
  records::Chain chain(std::string id, std::string status, std::size_t current, std::string step_status,
                       std::string folder = {}) {
    records::ChainStep plan{.agent = "claude", .part = "plan the cache"};
    // The chat ids are derived from the chain's id, so a test can put a voice into a given step:
    // ch-next0000 gives sid-first-ch-next0000 and sid-second-ch-next0000.
    plan.sid = "sid-first-" + id;
    plan.status = current == 0 ? step_status : std::string("done");
    records::ChainStep build{.agent = "codex", .label = "GPT-5", .part = "build it"};
    // A second step that hasn't started has no chat and keeps its default status. step_status may
    // be moved here because nothing reads it afterwards.
    if (current == 1) {
      build.sid = "sid-second-" + id;
      build.status = std::move(step_status);
    }
    return records::Chain{.id = std::move(id),
                          .folder = folder.empty() ? rig.project : folder,
                          .job = "cache the lookups",
                          .steps = {plan, build},
                          .current = current,
                          .status = std::move(status),
                          .created = kChainNow - 1000,
                          .updated = kChainNow - 1000};
  }
  // Replaces the whole chains file. The runner is built before a test calls this, and one test
  // calls it twice, so the tests count on the store reading the file again for later calls.
  void save(const std::vector<records::Chain>& chains) {
    testing::write_text(rig.home / ".lumo" / "chains.json", *records::write_chains_json(chains));
  }
  // The call's one answer, "name: response".
  std::string call(const VoiceContext& voice, Json args) {
    // A new user turn and a fresh call id keep a repeated question, such as two status calls in a
    // row, from being taken for the same call.
    voice.cells->new_user_turn();
    tools.dispatch_voice_tool_call(voice, "chain_control", "c" + std::to_string(++m_calls), std::move(args));
    const std::map<std::string, std::string> answers = rig.tool_answers(1);
    return answers.empty() ? std::string() : answers.begin()->second;
  }
  std::string status(const VoiceContext& voice) { return call(voice, Json::object()); }
  // A chain that isn't in the store comes back as an empty record, so the comparison that follows
  // fails instead of the test reading an empty optional.
  records::Chain stored(std::string_view id) {
    return runner.store().get_chain(id).value_or(records::Chain{});
  }

  LiveRig rig;
  turn::NoVoiceRelay relay;
  ChainToolAnalytics analytics;
  chains::ChainRunner runner{chains::ChainServices{rig.data, rig.clock, rig.log, rig.windows, analytics,
                                                   rig.turns, relay, rig.active_chat}};
  VoiceToolDispatch tools{
      VoiceToolParts{ToolAnswerParts{rig.starts, rig.data, rig.clock, rig.log, &rig.analytics},
                     rig.runtime,
                     rig.relays,
                     rig.agent_parts,
                     ScreenshotToolParts{rig.windows, rig.no_active_chat, {}},
                     StartStopParts{.chain_actions = &runner}}};

 private:
  int m_calls = 0;
};

TEST_F(ChainControlToolTest, TheVoiceHearsTheStateOfTheChainItMeans) {
  const VoiceContext outside = rig.context("sid-other", std::string("sid-other"));
  const VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  constexpr const char* kNone = R"(chain_control: {"error":"No chained task is running here."})";
  EXPECT_EQ(status(outside), kNone);

  // One chain here (and others elsewhere or over): it is the one, whatever its steps' chats; a
  // missing or non-text action asks for its state.
  records::Chain elsewhere = chain("ch-else0000", "running", 0, "running", rig.project + "-other");
  // Two of the three saved chains don't count: one is in another folder and this one is done. That
  // leaves the paused chain, which outside gets although none of its steps is in sid-other.
  records::Chain over = chain("ch-over0000", "done", 1, "done");
  save({elsewhere, over, chain("ch-wait0000", "paused", 0, "waiting")});
  // current counts from 0 and the line from 1, so 0 reads Step 1 of 2. This step has no label, so
  // no name in brackets follows Claude Code.
  const std::string waiting =
      R"(chain_control: {"status":"The chain: Step 1 of 2 · Claude Code — plan the cache · waiting for you."})";
  EXPECT_EQ(status(outside), waiting);
  EXPECT_EQ(call(outside, Json{{"action", 7}}), waiting);
  EXPECT_EQ(status(router), waiting);

  // Two of them: the one with a step (current or not) in the voice's chat; none when neither has.
  save({chain("ch-wait0000", "paused", 0, "waiting"), chain("ch-next0000", "running", 1, "running")});
  EXPECT_EQ(status(outside), kNone);
  EXPECT_EQ(status(router), kNone);
  // This voice is in the chat of the first step, which is already done, yet the line is about the
  // current one: current 1 gives Step 2 of 2, with the label GPT-5 in brackets after Codex.
  EXPECT_EQ(
      status(rig.context("sid-first-ch-next0000", std::string("sid-first-ch-next0000"))),
      R"(chain_control: {"status":"The chain: Step 2 of 2 · Codex (GPT-5) — build it · the last step."})");
}

TEST_F(ChainControlToolTest, TheUsersActionsReachTheChainAndAreAnsweredWithItsWords) {
  save({chain("ch-work0000", "running", 0, "running"), chain("ch-last0000", "paused", 1, "problems")});
  const VoiceContext working = rig.context("sid-first-ch-work0000", std::string("sid-first-ch-work0000"));
  const VoiceContext last = rig.context("sid-second-ch-last0000", std::string("sid-second-ch-last0000"));
  // The order counts, because the cases share the two chains. continue and the unknown stop leave
  // the working chain as it was, so cancel, which ends it, has to come last for that voice.
  const struct {
    const VoiceContext* voice;
    const char* action;
    std::string answer;
  } cases[] = {
      {&working, "continue",
       R"(chain_control: {"error":"Step 1 (Claude Code) is still working — it moves on by itself when it's done."})"},
      {&working, "stop", R"(chain_control: {"error":"action must be continue | hand_over | cancel"})"},
      {&last, "hand_over", R"(chain_control: {"status":"That was the last step — the chain is done."})"},
      {&working, "cancel",
       R"(chain_control: {"status":"Cancelled the chain at step 1 (Claude Code). What it changed so far stays in )"
       R"(the workspace."})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(*c.voice, Json{{"action", c.action}}), c.answer) << c.action;
  // Neither chain runs any more: there is none to act on.
  EXPECT_EQ(call(last, Json{{"action", "cancel"}}),
            R"(chain_control: {"error":"No chained task is running here."})");
  EXPECT_EQ(stored("ch-last0000").status, "done");
  // The step had no note when the user handed it over, so the chain stores a text that says so in
  // its place.
  EXPECT_EQ(stored("ch-last0000").steps[1].note, "(no note — the user moved the chain on)");
  EXPECT_EQ(stored("ch-work0000").status, "cancelled");
  EXPECT_EQ(stored("ch-work0000").steps[0].status, "cancelled");
}

TEST_F(ChainControlToolTest, AnActionThatCannotRunIsAnsweredAndChangesNothing) {
  save({chain("ch-wait0000", "paused", 0, "waiting")});
  // Built without StartStopParts, so it has nothing to act on chains with. It shares the rig, so
  // its answer lands in the same queue.
  VoiceToolDispatch bare{
      VoiceToolParts{ToolAnswerParts{rig.starts, rig.data, rig.clock, rig.log, &rig.analytics},
                     rig.runtime,
                     rig.relays,
                     rig.agent_parts,
                     ScreenshotToolParts{rig.windows, rig.no_active_chat, {}}}};
  const VoiceContext voice = rig.context("sid-first-ch-wait0000", std::string("sid-first-ch-wait0000"));
  bare.dispatch_voice_tool_call(voice, "chain_control", "b1", Json{{"action", "cancel"}});
  EXPECT_EQ(rig.tool_answers(1).at("b1"),
            R"(chain_control: {"error":"Lumo can't change chained tasks by voice here."})");
  // An action whose task never runs (the program is shutting down) is still answered, once.
  rig.runtime.shutdown();
  // b2 repeats b1's tool and arguments, so it needs a user turn of its own.
  voice.cells->new_user_turn();
  tools.dispatch_voice_tool_call(voice, "chain_control", "b2", Json{{"action", "cancel"}});
  const std::vector<VoiceOutbound> posted = rig.posted();
  // This has to stop the test on a wrong count, because posted[0] is read next. It also shows that
  // the task that never ran isn't answered twice.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(
      posted[0].payload.find(
          R"("error":"chain_control couldn't be carried out — tell the user, and ask them to try again.")"),
      std::string::npos)
      << posted[0].payload;
  EXPECT_EQ(stored("ch-wait0000").status, "paused");
}

}  // namespace
}  // namespace lumo::voice::live
