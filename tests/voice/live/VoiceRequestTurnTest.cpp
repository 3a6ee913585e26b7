// A request by voice through a real agent turn: the live model's send_claude call in a chat's own
// voice runs a real Claude Code turn (against the fake model server) in that chat, never in the
// active one, and the agent's answer comes back as news for that voice.
#include "../../turn/TurnFixture.h"
#include "RelaysChatVoice.h"
#include "base/Runtime.h"
#include "voice/audio/MicState.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/delivery/SenderRoad.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/audio/MicRoute.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/ContextFigures.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/SpokenRequests.h"
#include "voice/tools/ToolDispatch.h"

namespace lumo::turn::test {
namespace {

namespace live = voice::live;

// Follows one spoken request from the tool call to the news that is read out. The test scripts the
// model's reply, makes two chats, activates the one not spoken to and gives the other a voice with
// its own outbound queue. The dispatcher then receives send_claude with that voice's context. The
// quick tool answer lands on the voice's queue, while the finished turn's text lands in the
// session's pending relays. Both are checked, and then the two transcripts show which chat took
// the request.
class VoiceRequestTurnTest : public TurnFixture {};

TEST_F(VoiceRequestTurnTest, ASendClaudeCallRunsARealTurnInTheVoicesChatAndItsAnswerBecomesNews) {
  // This sentence is what the agent answers, and it must come back word for word at the end of the
  // news text below.
  serve(R"({"side":"Title","steps":[{"text":"There are two files here."}]})");
  const records::Session spoken_to = make_chat();
  const records::Session other = make_chat();
  // The active chat is deliberately the other one. The tools are given the active chat too, so a
  // request routed by it instead of by the voice's context would show up in the wrong transcript.
  active.activate_chat(project.string(), other.id);

  voice::audio::ReplyAudio replies;
  live::VoiceActivityFlags flags;
  live::MicRoute route{flags, [](voice::audio::TurnStats, std::string_view, std::uint8_t) {}};
  live::GeminiSession session;
  session.handles.value.emplace(live::VoiceHandles{
      std::make_shared<std::atomic<bool>>(false), route, replies, std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<std::atomic<bool>>(false)});
  live::VoiceContext context{
      spoken_to.id, project.string(), "Puck", spoken_to.id,
      std::make_shared<live::VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                         std::make_shared<std::atomic<bool>>(false))};
  auto queue = std::make_shared<live::OutboundQueue>();
  // The test keeps its own share of the voice's queue, so it can read the tool answer later
  // without a socket or a writer. The link gets the queue before the context is handed to the
  // session's entry.
  context.link().outbound.value = queue;
  session.voices.value.push_back(
      live::VoiceEntry{context, std::make_shared<std::atomic<bool>>(false), "Puck"});

  live::ToolCallStarts starts;
  live::NoSpeechDrops no_drops;
  live::NoVoiceReconciler no_reconciler;
  live::VoiceRelays relays{live::RelayQueueParts{session, *turns, base::Clock::system(), no_drops, no_reconciler}};
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  store::NoAgentReadiness readiness;
  store::NoAgentModels models;
  live::InflightVoiceRequests inflight;
  live::AgentToolParts agent_parts{.active_chat = active,
                                   .turns = *turns,
                                   .readiness = readiness,
                                   .models = models,
                                   .inflight = inflight,
                                   .todos = {}};
  // The local queue of outbound voice items hides the fixture's member of the same name, so the
  // turn queue has to be reached through this.
  voice::delivery::SenderRoad road{voice::delivery::SenderRoadParts{.runner = *runner,
                                                                     .sender = *sender,
                                                                     .active = active,
                                                                     .turns = *turns,
                                                                     .queue = *this->queue,
                                                                     .claims = *claims,
                                                                     .setup = nullptr,
                                                                     .installed = {}}};
  live::RelaysChatVoice chat_voice{relays};
  voice::delivery::VoiceDeliveryParts delivery{road, windows, chat_voice, nullptr};
  turn::NoActiveChatView no_active_chat;
  // Locals are destroyed in reverse order, so the dispatcher, declared last, goes before the
  // runtime, relays and delivery parts it was given. Keep it below them.
  live::VoiceToolDispatch tools{live::VoiceToolParts{
      live::ToolAnswerParts{starts, data, base::Clock::system(), log, nullptr}, runtime, relays, agent_parts,
      live::ScreenshotToolParts{windows, no_active_chat, {}}, {}, nullptr, live::no_voice_session_chats(), &delivery}};

  // The arguments hold the instruction alone. The chat is known only from the context.
  tools.dispatch_voice_tool_call(context, "send_claude", "call-1",
                                 Json{{"instruction", "How many files are there?"}});
  // The turn ends some time after the dispatch, so the test polls. The lock is taken anew for each
  // look and released between looks, so that the relay can be added. A timeout stops the test
  // here, before element 0 of an empty list is read.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(session.pending_relays.lock);
    return !session.pending_relays.value.empty();
  }));
  {
    // Held for the whole block because news refers into the guarded list.
    std::lock_guard lock(session.pending_relays.lock);
    const live::PendingRelay& news = session.pending_relays.value[0];
    EXPECT_EQ(news.key, spoken_to.id);
    EXPECT_EQ(news.text,
              "The agent finished the request \"How many files are there?\". Relay this to the user, briefly: There are "
              "two files here.");
    EXPECT_EQ(news.about, (std::optional<live::ChatRef>(live::ChatRef{project.string(), spoken_to.id})));
  }
  // The call was answered before the turn's end, on the voice's queue.
  auto answer = queue->try_recv();
  // try_recv does not wait: the answer has to be on the queue already. The assertion also guards
  // the dereference below.
  ASSERT_TRUE(answer);
  // The status says only that the request was sent. The voice must not take it for a result, since
  // the real outcome travels separately as the news checked above.
  EXPECT_EQ(Json::parse(answer->payload)["toolResponse"]["functionResponses"][0]["response"]["status"],
            "Sent to the agent — it's working on it. You have NO result yet. Results arrive only as a message from "
            "Lumo. Until then never say it's done or describe an outcome; if asked, say the agent is still working.");
  // The request is the chat's own, as typed requests are; the active chat heard nothing.
  const std::vector<Json> entries = transcript(spoken_to.id);
  // Stops the test before front() is called on an empty list.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front()["kind"], "user");
  EXPECT_EQ(entries.front()["text"], "How many files are there?");
  EXPECT_TRUE(transcript(other.id).empty());
}

}  // namespace
}  // namespace lumo::turn::test
