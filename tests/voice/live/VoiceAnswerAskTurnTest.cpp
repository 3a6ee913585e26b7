// An agent's permission request answered aloud, end to end: the fake protocol agent asks during a
// real turn, the request becomes a card whose note reaches the chat's voice, the live model (the
// relay on loopback) calls answer_ask with the user's words, the card is answered through the
// program's own voice wiring, and the agent hears the choice and goes on.
#include "../../turn/AskFixture.h"
#include "../../turn/TurnFixture.h"
#include "LiveRig.h"
#include "RelayVoiceRun.h"
#include "LoopbackRelay.h"
#include "MemoryVaultStore.h"
#include "ScopedEnv.h"
#include "backend/AccessToken.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "platform/Vault.h"
#include "turn/AgentPermissions.h"
#include "turn/FlowQuestionCards.h"
#include "turn/QuestionFlow.h"
#include "turn/ReviewFlow.h"
#include "turn/StoreChatFacts.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/tools/AnswerTools.h"
#include "voice/live/OfflineVoice.h"
#include "voice/VoiceConnectionNeighbours.h"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

namespace lumo::turn::test {
namespace {

namespace live = voice::live;
using namespace live::loopback;

class VoiceAnswerAskTurnTest : public TurnFixture {
 public:
  VoiceAnswerAskTurnTest() {
    platform::start_child_thread(base::Clock::system(), log);
    make_permission = agent_permission_maker(flow, nullptr, log);
  }
  ~VoiceAnswerAskTurnTest() override {
    // A test that failed before the answer leaves no agent waiting on its card.
    flow.cancel_all_for_quit();
    if (turn_thread.joinable()) turn_thread.join();
    if (sender) sender->join();
    sender.reset();
    runner.reset();
  }

  lumo::testing::RecordingSurface surface;
  StoreChatFacts facts{data, &*turns, windows};
  AskState cards;
  QuestionFlow flow{cards, surface, facts, log};
  FlowQuestionCards cards_seam{flow};
  ReviewState review;
  lumo::testing::QuietReview review_window;
  platform::NoAnalytics analytics;
  ReviewFlow reviews{review, review_window, review_window, analytics, data, nullptr, nullptr, log};
  std::thread turn_thread;
  TurnReply reply;
};

const Json kOptions = Json::array({Json{{"optionId", "once"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                   Json{{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}});

TEST_F(VoiceAnswerAskTurnTest, TheUsersSpokenAnswerOnAPermissionCardReachesTheAgent) {
  fake_acp_agent(Json{{"as", "opencode"},
                      {"prompt", Json::array({Json{{"permission",
                                                    {{"toolCall",
                                                      {{"toolCallId", "p1"},
                                                       {"title", "Remove notes"},
                                                       {"kind", "delete"},
                                                       {"locations", Json::array({Json{
                                                                         {"path", (project / "notes.md").string()}}})}}},
                                                     {"options", kOptions}}},
                                                   {"say", true}},
                                              Json{{"stop_reason", "end_turn"}}})}});
  runner.emplace(make_services(events, &cards_seam));
  const records::Session chat = acp_chat("opencode", "ask-destructive");
  turn_thread = std::thread([this, sid = chat.id] {
    reply = runner->start_turn(project.string(), sid, "tidy up", true, true, std::nullopt, {});
  });
  ASSERT_TRUE(lumo::testing::eventually([&] { return cards.current_card().has_value(); }));
  // The chat's voice was told what the agent asks.
  ASSERT_TRUE(lumo::testing::eventually([&] { return !surface.notes().empty(); }));
  EXPECT_NE(surface.notes().back().find("OpenCode wants to: Remove notes"), std::string::npos);
  EXPECT_NE(surface.notes().back().find("call answer_ask with their words"), std::string::npos);

  // The live relay: the model hears the user and calls answer_ask with their words.
  live::LiveRig rig;
  const std::vector<std::string> model_frames{
      R"({"setupComplete":{}})",
      Json{{"toolCall",
            {{"functionCalls",
              Json::array({Json{{"id", "call-1"}, {"name", "answer_ask"}, {"args", {{"answer", "Yes, allow it"}}}}})}}}}
          .dump(),
  };
  Seen* seen = nullptr;
  LoopbackRelay server([&](int, http::request<http::string_body>& request, tcp::socket& socket, beast::flat_buffer&) {
    if (websocket::is_upgrade(request)) return talk(*seen, request, socket, 2, model_frames, 1000, {}, "toolResponse");
    answer_http(socket, 200, {{"content-type", "application/json"}, {"x-lumo", "1"}, {"connection", "close"}},
                R"({"access_token":"at-live-1","refresh_token":"rt-next","expires_in":3600})");
  });
  seen = &server.seen();
  // The voice's tools as the app wires them: the answers go to this run's question cards.
  live::VoiceAnswerTools answering{live::AnswerToolParts{data, flow, reviews}};
  live::VoiceToolDispatch tools{live::VoiceToolParts{
      live::ToolAnswerParts{rig.starts, rig.data, rig.clock, rig.log, &rig.analytics}, rig.runtime, rig.relays,
      rig.agent_parts, live::ScreenshotToolParts{rig.windows, rig.no_active_chat, {}}, {}, &answering}};
  const live::VoiceTurnSide side{rig.active_chat, review, cards, tools, rig.request_queue, rig.setups};
  live::RelayVoiceRun run(rig, server.port(), &side);
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  live::VoiceContext context = run.context(chat.id);
  live::ConnectionOutcome outcome = run.run(context, "yes, allow it");
  ASSERT_TRUE(outcome) << outcome.error().message;
  turn_thread.join();

  // The agent heard the choice and went on to the end of its turn.
  auto chosen = received("permission-outcome");
  ASSERT_EQ(chosen.size(), 1u) << reply.failure.value_or("no failure");
  EXPECT_EQ(nlohmann::json::parse(chosen[0]["outcome"].dump()),
            nlohmann::json({{"outcome", "selected"}, {"optionId", "once"}}));
  EXPECT_FALSE(reply.failure) << *reply.failure;
  EXPECT_EQ(cards.card_count(), 0u);
  // The model got its answer on the same socket; the question window was told what was chosen.
  {
    std::lock_guard guard(seen->lock);
    const Json answer = Json::parse(seen->frames.back());
    ASSERT_TRUE(answer.contains("toolResponse")) << seen->frames.back();
    const Json& response = answer["toolResponse"]["functionResponses"][0];
    EXPECT_EQ(response["id"], "call-1");
    EXPECT_EQ(response["response"], Json({{"status", "Answered Allow; the agent continues."}}));
  }
  const std::vector<Json> answered = surface.window_events("ask://answered");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0], Json({{"ask_id", 1}, {"index", 0}, {"selected", Json::array({"Allow"})}, {"other", nullptr},
                               {"next", nullptr}}));
  run.finish();
}

}  // namespace
}  // namespace lumo::turn::test
