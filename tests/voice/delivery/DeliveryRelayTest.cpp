// A spoken request end to end: Lumo's live relay on loopback sends the model's send_claude call,
// the program's connection delivers it to the voice's chat, where the real Claude Code (against
// the fake model server) runs the turn with the framed task text; the call's confirmation and
// then the agent's answer, handed over by the floor once the room is quiet, go back to the model
// on the same socket.
#include "../../turn/TurnFixture.h"
#include "../live/FloorFixture.h"
#include "../live/LiveRig.h"
#include "../live/LoopbackRelay.h"
#include "../live/RelayVoiceRun.h"
#include "turn/AskState.h"
#include "turn/StatusRows.h"
#include "voice/delivery/SenderRoad.h"
#include "voice/tools/VoiceDelivery.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace lumo::turn::test {
namespace {

namespace live = voice::live;
using namespace live::loopback;

class DeliveryRelayTest : public TurnFixture {
 protected:
  // The program's own road to the agents over the fixture's real turns, and the voice tools that
  // deliver over it; made once serve() made the runner.
  live::VoiceToolDispatch& deliver_over_real_turns() {
    road.emplace(voice::delivery::SenderRoadParts{
        .runner = *runner,
        .sender = *sender,
        .active = active,
        .turns = *turns,
        .queue = *queue,
        .claims = *claims,
        .setup = nullptr,
        // The fixture's Claude Code is the one agent here.
        .installed = [] { return std::vector<records::HarnessId>{records::HarnessId::Claude}; }});
    delivery.emplace(voice::delivery::VoiceDeliveryParts{*road, rig.windows, rig.chat_voice, nullptr});
    tools.emplace(live::VoiceToolParts{
        live::ToolAnswerParts{rig.starts, data, rig.clock, rig.log, &rig.analytics}, rig.runtime, rig.relays,
        rig.agent_parts, live::ScreenshotToolParts{rig.windows, rig.no_active_chat, {}}, {}, nullptr, live::no_voice_session_chats(),
        &*delivery});
    return *tools;
  }

  // The voice of the chat `sid`.
  live::VoiceContext chat_voice(const std::string& sid) {
    return live::VoiceContext{sid, project.string(), "Puck", sid,
                              std::make_shared<live::VoiceCells>(rig.replies, rig.route,
                                                                 std::make_shared<std::atomic<std::uint64_t>>(0),
                                                                 std::make_shared<std::atomic<bool>>(false))};
  }

  // The voice of the chat `sid`, open, its replies going to the rig's queue.
  live::VoiceContext open_chat_voice(const std::string& sid) {
    live::VoiceContext voice = chat_voice(sid);
    {
      std::lock_guard lock(voice.link().outbound.lock);
      voice.link().outbound.value = rig.queue;
    }
    rig.open_voices({voice});
    return voice;
  }

  live::LiveRig rig;
  std::optional<voice::delivery::SenderRoad> road;
  std::optional<voice::delivery::VoiceDeliveryParts> delivery;
  std::optional<live::VoiceToolDispatch> tools;
};

// The frame that carries `needle`, or the empty text.
std::string frame_with(Seen& seen, std::string_view needle) {
  std::lock_guard guard(seen.lock);
  for (const std::string& frame : seen.frames)
    if (frame.find(needle) != std::string::npos) return frame;
  return {};
}

TEST_F(DeliveryRelayTest, ASpokenRequestRunsARealTurnAndTheVoiceHearsTheConfirmationThenTheAnswer) {
  serve(R"({"side":"Title","steps":[{"text":"There are two files here."}]})");
  const records::Session chat = make_chat();
  live::VoiceToolDispatch& tools = deliver_over_real_turns();
  turn::AskState cards;
  const live::VoiceTurnSide side{rig.active_chat, rig.review, cards, tools, *queue, rig.setups};

  Seen* seen = nullptr;
  std::atomic<int> socket_fd{-1};
  LoopbackRelay server([&](int, http::request<http::string_body>& request, tcp::socket& socket, beast::flat_buffer&) {
    if (!websocket::is_upgrade(request)) {
      answer_http(socket, 200, {{"content-type", "application/json"}, {"x-lumo", "1"}, {"connection", "close"}},
                  R"({"access_token":"at-live-1","refresh_token":"rt-next","expires_in":3600})");
      return;
    }
    // The test shuts the socket when the answer never comes.
    socket_fd = socket.native_handle();
    websocket::stream<tcp::socket&> ws(socket);
    beast::error_code ec;
    ws.accept(request, ec);
    if (ec) return;
    auto read_one = [&]() -> std::string {
      beast::flat_buffer frame;
      ws.read(frame, ec);
      if (ec) return {};
      std::string text = beast::buffers_to_string(frame.data());
      std::lock_guard guard(seen->lock);
      seen->frames.push_back(text);
      return text;
    };
    for (int i = 0; i < 2; ++i)
      if (read_one().empty()) return;
    for (const std::string_view text :
         {std::string_view(R"({"setupComplete":{}})"),
          std::string_view(R"({"toolCall":{"functionCalls":[{"id":"d1","name":"send_claude",)"
                           R"("args":{"instruction":"Count the files in the project"}}]}})")}) {
      ws.text(true);
      ws.write(asio::buffer(text), ec);
      if (ec) return;
    }
    for (std::string text = read_one(); !text.empty(); text = read_one())
      if (text.find("The agent finished the request") != std::string::npos) break;
    ws.close(websocket::close_reason(websocket::close_code::normal), ec);
    beast::flat_buffer rest;
    while (!ec) ws.read(rest, ec);
  });
  seen = &server.seen();
  live::RelayVoiceRun run(rig, server.port(), &side);
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  // The voice of the fixture's chat, its conversation so far.
  live::VoiceContext voice = chat_voice(chat.id);
  {
    std::lock_guard lock(voice.cells->voice_notes.lock);
    voice.cells->voice_notes.value = {"User: how many files are there", "Lumo: I'll ask the agent.",
                                      "User: how many files are in the project"};
  }
  rig.open_voices({voice});
  rig.active_chat.activate_chat(project.string(), chat.id);
  // The floor hands news to a voice only once nobody has talked for a while: its clock moves on
  // once the agent's answer waits.
  std::optional<live::VoiceHandles> handles;
  {
    std::lock_guard lock(rig.session.handles.lock);
    handles.emplace(*rig.session.handles.value);
  }
  voice::audio::TalkEpoch epoch;
  std::atomic<bool> held{false};
  voice::audio::MicWake wake;
  voice::TalkSlot slot{rig.clock, epoch, rig.flags, held, wake};
  live::RecordingAnalytics floor_analytics;
  live::NoSpeechDrops no_drops;
  live::VoiceFloor floor(live::FloorNeighbours{rig.session, slot, rig.active_chat, floor_analytics, rig.windows, data,
                                               rig.clock, rig.log, no_drops},
                         *handles);
  std::optional<live::ConnectionOutcome> outcome;
  std::thread connection([&] { outcome.emplace(run.run(voice, "how many files are in the project")); });
  const bool heard = wait_until([&] {
    bool waiting = false;
    {
      std::lock_guard lock(rig.session.pending_relays.lock);
      waiting = !rig.session.pending_relays.value.empty();
    }
    if (waiting) {
      rig.clock.advance(std::chrono::milliseconds(200));
      floor.tick();
    }
    return !frame_with(*seen, "The agent finished the request").empty();
  });
  if (!heard && socket_fd >= 0) ::shutdown(socket_fd, SHUT_RDWR);
  connection.join();
  ASSERT_TRUE(heard);
  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error().message : std::string("no outcome"));

  // The call was answered with the confirmation, which claims no result.
  const std::string answered = frame_with(*seen, "toolResponse");
  ASSERT_FALSE(answered.empty());
  const Json response = Json::parse(answered)["toolResponse"]["functionResponses"][0];
  EXPECT_EQ(response["id"], "d1");
  EXPECT_EQ(response["response"],
            (Json{{"status", "Sent to the agent — it's working on it. You have NO result yet. Results arrive only as a "
                             "message from Lumo. Until then never say it's done or describe an outcome; if asked, say "
                             "the agent is still working."}}));
  // Then the agent's answer came as news on the same socket.
  EXPECT_FALSE(frame_with(*seen, "The agent finished the request \\\"Count the files in the project\\\". Relay this to "
                                 "the user, briefly: There are two files here.")
                   .empty());
  // The agent read the user's words as the task, the voice's wording as a hint.
  std::string asked;
  for (const Json& body : model_requests()) asked += body.dump();
  EXPECT_NE(asked.find("A voice request from the user, relayed by Lumo (the voice interface). The USER's own words"),
            std::string::npos);
  EXPECT_NE(asked.find("[Voice conversation — the user's words are the task]\\nUser: how many files are there\\nLumo: "
                       "I'll ask the agent.\\nUser: how many files are in the project\\n\\n[Lumo's paraphrase — "
                       "reference/hint only]\\nCount the files in the project\\n"),
            std::string::npos)
      << asked.substr(0, 4000);
  // The chat shows the request as the voice worded it; the voice's lines went with it.
  const std::vector<Json> entries = transcript(chat.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front()["text"], "Count the files in the project");
  {
    std::lock_guard lock(voice.cells->voice_notes.lock);
    EXPECT_TRUE(voice.cells->voice_notes.value.empty() ||
                voice.cells->voice_notes.value.front() != "User: how many files are there");
  }
  EXPECT_TRUE(rig.session.inflight_requests.inflight_voice_requests(chat.id).empty());
  EXPECT_EQ(rig.windows.of("lumo://voice-state"), (std::vector<std::string>{"\"thinking\"", "\"idle\""}));
  run.finish();
}

// A chat's voice whose agent is working: the request joins the running turn, the voice is told so,
// and the request stays in flight until that turn ends.
TEST_F(DeliveryRelayTest, ARequestWhileTheAgentWorksJoinsItsRunningTurn) {
  serve(R"({"side":"Title","steps":[
    {"delay_ms":3000,"text":"Working on the first."},
    {"text":"Done."}]})");
  const records::Session chat = make_chat();
  active.activate_chat(project.string(), chat.id);
  live::VoiceToolDispatch& tools = deliver_over_real_turns();
  live::VoiceContext voice = open_chat_voice(chat.id);

  std::optional<Result<SendResult>> first;
  std::thread typing([&] { first = sender->send_typed_request({project.string(), "First request.", {}, false, {}}); });
  ASSERT_TRUE(wait_until([&] { return model_request_waiting(); }));
  tools.dispatch_voice_tool_call(voice, "send_claude", "c1", Json{{"instruction", "Also mention steering."}});
  const std::map<std::string, std::string> answers = rig.tool_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.begin()->second,
            R"(send_claude: {"status":"Added to what the agent is doing now — it's working on it. You have NO result )"
            R"(yet. Results arrive only as a message from Lumo. Until then never say it's done or describe an )"
            R"(outcome; if asked, say the agent is still working."})");
  EXPECT_EQ(rig.session.inflight_requests.inflight_voice_requests(chat.id),
            std::vector<std::string>{"Also mention steering."});
  typing.join();
  ASSERT_TRUE(*first) << (*first).error().message();
  // The running turn took the framed request; once it ended, the request is no longer in flight.
  std::string asked;
  for (const Json& body : model_requests()) asked += body.dump();
  EXPECT_NE(asked.find("[Lumo's paraphrase — reference/hint only]\\nAlso mention steering.\\n"), std::string::npos)
      << asked.substr(0, 3000);
  ASSERT_TRUE(wait_until([&] { return rig.session.inflight_requests.inflight_voice_requests(chat.id).empty(); }));
  std::vector<std::string> steers;
  for (const backend::AnalyticsEvent& event : rig.analytics.queued())
    if (event.name == "chat_steer") steers.push_back(Json::parse(event.props).value("mode", ""));
  EXPECT_EQ(steers, std::vector<std::string>{"steered"});
  sender->join();
}

// A chat's voice whose agent works on a turn that can't take the request now (it has no steer
// handle yet): the request waits in the chat's queue with its source, and when that turn ends the
// queue sends it as a voice turn, ends its in-flight record and tells the voice the outcome in the
// voice's words.
TEST_F(DeliveryRelayTest, AQueuedSpokenRequestKeepsItsSourceAndGoesOutAsAVoiceTurn) {
  serve(R"({"side":"Title","steps":[{"text":"The linter is clean."}]})");
  const records::Session chat = make_chat();
  active.activate_chat(project.string(), chat.id);
  live::VoiceToolDispatch& tools = deliver_over_real_turns();
  live::VoiceContext chat_voice_context = open_chat_voice(chat.id);
  voice.on_finished = [this](std::uint64_t id) { rig.session.inflight_requests.finish_inflight_voice_request(id); };

  platform::TurnClaim running = claims->claim_chat_turn(chat.id, platform::kClaimTimeout);
  tools.dispatch_voice_tool_call(chat_voice_context, "send_claude", "c1", Json{{"instruction", "Run the linter."}});
  const std::map<std::string, std::string> answers = rig.tool_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers.begin()->second.find("Queued — it goes to the agent when its current work finishes."),
            std::string::npos)
      << answers.begin()->second;

  ASSERT_TRUE(wait_until([&] { return queue->chat_queue_get(chat.id).size() == 1; }));
  const std::vector<platform::QueuedRequest> waiting = queue->chat_queue_get(chat.id);
  EXPECT_TRUE(waiting[0].voice);
  EXPECT_EQ(turn::sourced_queue_texts(waiting), std::vector<std::string>{"Run the linter."});
  const std::vector<platform::VoiceOrigin> sources = turn::queue_sources(waiting);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].request, "Run the linter.");
  EXPECT_NE(sources[0].task.find("Run the linter."), std::string::npos) << sources[0].task;
  EXPECT_EQ(rig.session.inflight_requests.inflight_voice_requests(chat.id),
            std::vector<std::string>{"Run the linter."});
  EXPECT_TRUE(voice.relays().empty());

  // The running turn ends as every turn does: the registry takes the queue for the next turn.
  sender->continue_or_return_queue(project.string(), chat.id,
                                   claims->end_running_turn(std::move(running), platform::TakeQueue::Yes));
  ASSERT_TRUE(wait_until([&] { return !voice.relays().empty(); }));
  sender->join();
  EXPECT_EQ(voice.relays()[0].text,
            "The agent finished the request \"Run the linter.\". Relay this to the user, briefly: The linter is clean.");
  EXPECT_TRUE(rig.session.inflight_requests.inflight_voice_requests(chat.id).empty());
  EXPECT_EQ(voice.finished.size(), 1u);
  // The agent read the request's task text; the chat shows the words the user asked with.
  std::string asked;
  for (const Json& body : model_requests()) asked += body.dump();
  EXPECT_NE(asked.find("[Lumo's paraphrase — reference/hint only]\\nRun the linter.\\n"), std::string::npos)
      << asked.substr(0, 3000);
  const std::vector<Json> entries = transcript(chat.id);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front()["kind"], "voice_turn");
  EXPECT_EQ(entries.front()["text"], "Run the linter.");
  std::vector<std::string> steers;
  for (const backend::AnalyticsEvent& event : rig.analytics.queued())
    if (event.name == "chat_steer") steers.push_back(Json::parse(event.props).value("mode", ""));
  EXPECT_EQ(steers, std::vector<std::string>{"queued"});
}

// The agent's turn ends in its own error (the model refused the request): the voice is told that
// the agent could not run it, whether the request started the turn or waited in the chat's queue,
// never that the agent finished with the error as its answer.
TEST_F(DeliveryRelayTest, AnAgentErrorReachesTheVoiceAsAFailureNotAsTheAnswer) {
  serve(R"({"side":"Title","steps":[{"error":{"status":400,"type":"invalid_request_error",)"
        R"("message":"The request names a model this key can't use"}}]})");
  const records::Session chat = make_chat();
  active.activate_chat(project.string(), chat.id);
  live::VoiceToolDispatch& tools = deliver_over_real_turns();
  live::VoiceContext chat_voice_context = open_chat_voice(chat.id);
  voice.on_finished = [this](std::uint64_t id) {
    rig.session.inflight_requests.finish_inflight_voice_request(id);
  };
  const std::string failed = "Tell the user, briefly, that the agent could not run this: ";

  // Sent at once: the delivery's own relay.
  tools.dispatch_voice_tool_call(chat_voice_context, "send_claude", "c1",
                                 Json{{"instruction", "Rename the app."}});
  std::vector<live::PendingRelay> relayed;
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(rig.session.pending_relays.lock);
    relayed = rig.session.pending_relays.value;
    return !relayed.empty();
  }));
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_TRUE(relayed[0].text.starts_with(failed)) << relayed[0].text;
  ASSERT_TRUE(
      wait_until([&] { return rig.session.inflight_requests.inflight_voice_requests(chat.id).empty(); }));

  // Queued behind a running turn: the queue's voice turn tells it.
  platform::TurnClaim running = claims->claim_chat_turn(chat.id, platform::kClaimTimeout);
  tools.dispatch_voice_tool_call(chat_voice_context, "send_claude", "c2",
                                 Json{{"instruction", "Rename it again."}});
  ASSERT_TRUE(wait_until([&] { return queue->chat_queue_get(chat.id).size() == 1; }));
  sender->continue_or_return_queue(project.string(), chat.id,
                                   claims->end_running_turn(std::move(running), platform::TakeQueue::Yes));
  ASSERT_TRUE(wait_until([&] { return !voice.relays().empty(); }));
  sender->join();
  EXPECT_TRUE(voice.relays()[0].text.starts_with(failed)) << voice.relays()[0].text;
  EXPECT_TRUE(rig.session.inflight_requests.inflight_voice_requests(chat.id).empty());
}

}  // namespace
}  // namespace lumo::turn::test
