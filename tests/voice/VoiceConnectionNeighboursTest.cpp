// A chat voice's connection through the program's neighbours against a relay on loopback: the
// access token refreshed from Lumo's server with the stored refresh token, the set-up and the
// conversation so far sent, the model's transcript reaching the windows and its audio the reply
// ring, and its tool call answered on the same socket.
#include "voice/VoiceConnectionNeighbours.h"

#include "live/LiveRig.h"
#include "live/RelayVoiceRun.h"
#include "live/LoopbackRelay.h"
#include "MemoryVaultStore.h"
#include "ScopedEnv.h"
#include "backend/AccessToken.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "base/Base64.h"
#include "platform/Vault.h"
#include "turn/AskState.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/OfflineVoice.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <thread>

namespace lumo::voice::live {
namespace {
namespace through_neighbours {

using namespace loopback;
using Json = nlohmann::ordered_json;

TEST(VoiceConnectionNeighboursTest, AChatVoiceTalksThroughTheProgramsNeighbours) {
  LiveRig rig;
  // 0.1 s of reply audio (16-bit little-endian PCM at 24 kHz).
  std::string pcm(2 * 2400, '\0');
  // Lumo's server on loopback: the token refresh over HTTP, then the live relay's WebSocket, which
  // reads the set-up and the history, sends the model's frames, reads until the tool's answer and
  // closes normally.
  const std::vector<std::string> model_frames{
      R"({"setupComplete":{}})",
      R"({"serverContent":{"outputTranscription":{"text":"Hello from the model."}}})",
      Json{{"serverContent", {{"modelTurn", {{"parts", Json::array({{{"inlineData",
                                                                       {{"mimeType", "audio/pcm;rate=24000"},
                                                                        {"data", base::base64_encode(pcm)}}}}})}}}}}}
          .dump(),
      R"({"toolCall":{"functionCalls":[{"id":"call-1","name":"no_such_tool","args":{}}]}})",
  };
  std::vector<std::string> refresh_bodies;
  Seen* seen = nullptr;
  LoopbackRelay server([&](int, http::request<http::string_body>& request, tcp::socket& socket, beast::flat_buffer&) {
    if (websocket::is_upgrade(request)) return talk(*seen, request, socket, 2, model_frames, 1000, {}, "toolResponse");
    {
      std::lock_guard guard(seen->lock);
      refresh_bodies.push_back(std::string(request.target()) + " " + request.body());
    }
    answer_http(socket, 200, {{"content-type", "application/json"}, {"x-lumo", "1"}, {"connection", "close"}},
                R"({"access_token":"at-live-1","refresh_token":"rt-next","expires_in":3600})");
  });
  seen = &server.seen();
  RelayVoiceRun run(rig, server.port());
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  VoiceContext context = run.context("chat-1");
  ConnectionOutcome outcome = run.run(context, "what changed in the parser?");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, ConnectionEnd::Kind::Closed);

  std::lock_guard guard(seen->lock);
  // The token: refreshed once with the stored refresh token, then sent with the upgrade.
  ASSERT_EQ(refresh_bodies.size(), 1u);
  EXPECT_NE(refresh_bodies[0].find("/v1/auth/refresh"), std::string::npos);
  EXPECT_NE(refresh_bodies[0].find("rt-stored"), std::string::npos);
  ASSERT_EQ(seen->authorization.size(), 1u);
  EXPECT_EQ(seen->authorization[0], "Bearer at-live-1");

  // The set-up of a chat voice (the newer model, the voice, the instruction), then the history.
  ASSERT_GE(seen->frames.size(), 3u);
  Json setup = Json::parse(seen->frames[0]);
  EXPECT_EQ(setup["setup"]["model"], "models/gemini-3.8-live");
  EXPECT_EQ(setup["setup"]["historyConfig"], Json({{"initialHistoryInClientContent", true}}));
  EXPECT_NE(seen->frames[0].find("be brief"), std::string::npos);
  EXPECT_NE(seen->frames[0].find("Puck"), std::string::npos);
  Json history = Json::parse(seen->frames[1]);
  ASSERT_TRUE(history.contains("clientContent"));
  EXPECT_NE(seen->frames[1].find("what changed in the parser?"), std::string::npos);

  // The model's words reached the windows, its audio the reply ring.
  bool heard = false;
  for (const std::string& payload : rig.windows.of(kVoiceTranscriptEvent))
    heard |= payload.find("Hello from the model.") != std::string::npos;
  EXPECT_TRUE(heard);
  {
    std::lock_guard lock(rig.replies.lock);
    EXPECT_EQ(rig.replies.samples.size(), 2400u);
  }

  // The unknown tool got its answer on the same socket.
  Json answer = Json::parse(seen->frames.back());
  ASSERT_TRUE(answer.contains("toolResponse")) << seen->frames.back();
  EXPECT_EQ(answer["toolResponse"]["functionResponses"][0]["id"], "call-1");

  run.finish();
}

// The model's calls as the relay carries them: a chat voice runs a call once per user turn, the
// same arguments in another key order being the same call, and every call gets its answer.
TEST(VoiceConnectionNeighboursTest, TheModelsToolCallsAreAnsweredOnceEachOnTheSocket) {
  LiveRig rig;
  const std::vector<std::string> model_frames{
      R"({"setupComplete":{}})",
      R"({"toolCall":{"functionCalls":[{"id":"a1","name":"list_sessions","args":{}},)"
      R"({"id":"a2","name":"list_sessions"}]}})",
      R"({"toolCall":{"functionCalls":[{"id":"b1","name":"find_it","args":{"q":"x","o":{"b":1,"a":2}}}]}})",
      R"({"toolCall":{"functionCalls":[{"id":"b2","name":"find_it","args":{"o":{"a":2,"b":1},"q":"x"}}]}})",
      R"({"toolCall":{"functionCalls":[{"id":"c1","name":"switch_voice","args":{"target":"sid-2"}}]}})",
  };
  const std::vector<std::string> wanted{"a1", "a2", "b1", "b2", "c1"};
  std::map<std::string, std::string> answers;
  Seen* seen = nullptr;
  LoopbackRelay server([&](int, http::request<http::string_body>& request, tcp::socket& socket, beast::flat_buffer&) {
    if (!websocket::is_upgrade(request))
      return answer_http(socket, 200, {{"content-type", "application/json"}, {"x-lumo", "1"}, {"connection", "close"}},
                         R"({"access_token":"at-live-1","refresh_token":"rt-next","expires_in":3600})");
    websocket::stream<tcp::socket&> ws(socket);
    beast::error_code ec;
    ws.accept(request, ec);
    beast::flat_buffer frame;
    for (int i = 0; i < 2 && !ec; ++i) {
      ws.read(frame, ec);
      frame.consume(frame.size());
    }
    for (const std::string& text : model_frames) {
      ws.text(true);
      ws.write(asio::buffer(text), ec);
    }
    while (!ec && answers.size() < wanted.size()) {
      ws.read(frame, ec);
      const Json message = Json::parse(beast::buffers_to_string(frame.data()), nullptr, false);
      frame.consume(frame.size());
      if (!message.contains("toolResponse")) continue;
      const Json& element = message["toolResponse"]["functionResponses"][0];
      std::lock_guard guard(seen->lock);
      answers[element["id"].get<std::string>()] = element["name"].get<std::string>() + ": " + element["response"].dump();
    }
    ws.close(websocket::close_code::normal, ec);
    while (!ec) ws.read(frame, ec);
  });
  seen = &server.seen();
  RelayVoiceRun run(rig, server.port());
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  VoiceContext context = run.context("chat-1");
  ConnectionOutcome outcome = run.run(context, "which chats did I have?");
  ASSERT_TRUE(outcome) << outcome.error().message;

  const std::string done =
      R"({"status":"Already done — this exact call was just made in this turn. Don't call it again; carry on."})";
  std::lock_guard guard(seen->lock);
  EXPECT_EQ(answers, (std::map<std::string, std::string>{
                         {"a1", R"(list_sessions: {"sessions":"There are no previous sessions for this project."})"},
                         {"a2", "list_sessions: " + done},
                         {"b1", R"(find_it: {"error":"unknown tool"})"},
                         {"b2", "find_it: " + done},
                         {"c1", R"(switch_voice: {"status":"Now talking to p/root \"Two\"."})"},
                     }));
  run.finish();
}

TEST(VoiceConnectionNeighboursTest, SendingToolCalls) {
  struct Case {
    const char* name;
    Json args;
    bool send;
  } cases[] = {
      {"send_claude", Json::object(), true},
      {"chain", Json::object(), true},
      {"start_from", Json::object(), true},
      {"new_workspace", Json::object(), true},
      {"switch_harness", {{"task", "fix the build"}}, true},
      {"switch_harness", {{"task", "   "}}, false},
      {"switch_harness", {{"task", 3}}, false},
      {"switch_harness", Json::object(), false},
      {"stop_agent", {{"task", "x"}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_call_is_send(c.name, c.args), c.send) << c.name << " " << c.args.dump();
}

}  // namespace through_neighbours
}  // namespace
}  // namespace lumo::voice::live
