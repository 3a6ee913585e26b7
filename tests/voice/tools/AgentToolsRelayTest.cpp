// A chat voice's status question and agent switch end to end: Lumo's live relay on loopback sends
// the model's read_tasks and switch_harness calls, and the program's connection answers both on
// the same socket, from the chat's real task list and with the chat's model changed in its record.
#include "../live/LiveRig.h"
#include "../live/RelayVoiceRun.h"
#include "../live/LoopbackRelay.h"
#include "MemoryVaultStore.h"
#include "ScopedEnv.h"
#include "backend/AccessToken.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "platform/Vault.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "turn/AskState.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/OfflineVoice.h"
#include "voice/VoiceConnectionNeighbours.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>

namespace lumo::voice::live {
namespace {
namespace agent_tools_relay {

using namespace loopback;
using Json = nlohmann::ordered_json;

TEST(AgentToolsRelayTest, TheModelsTaskListAndSwitchCallsAreAnsweredOnTheSameSocket) {
  LiveRig rig;
  rig.readiness.set(records::HarnessId::Claude, store::AgentReadiness::Ready);
  rig.pick_answer = Json{{"agent", "claude"}, {"model", "claude-2"}, {"model_used", "picker"}};
  const records::Session chat = store::create_session(rig.data, rig.project, "claude");
  rig.active_chat.activate_chat(rig.project, chat.id);
  store::save_chat_tasks(rig.data, rig.project, chat.id,
                         {Json{{"id", "1"}, {"title", "Write the parser"}, {"status", "in_progress"}}});

  const std::vector<std::string> model_frames{
      R"({"setupComplete":{}})",
      R"({"toolCall":{"functionCalls":[{"id":"t1","name":"read_tasks"},)"
      R"({"id":"s1","name":"switch_harness","args":{"harness":"Claude Code","model":"sonnet"}}]}})",
  };
  Seen* seen = nullptr;
  LoopbackRelay server([&](int, http::request<http::string_body>& request, tcp::socket& socket, beast::flat_buffer&) {
    if (!websocket::is_upgrade(request)) {
      answer_http(socket, 200, {{"content-type", "application/json"}, {"x-lumo", "1"}, {"connection", "close"}},
                  R"({"access_token":"at-live-1","refresh_token":"rt-next","expires_in":3600})");
      return;
    }
    websocket::stream<tcp::socket&> ws(socket);
    beast::error_code ec;
    ws.accept(request, ec);
    if (ec) return;
    int answers = 0;
    auto read_one = [&]() -> bool {
      beast::flat_buffer frame;
      ws.read(frame, ec);
      if (ec) return false;
      std::string text = beast::buffers_to_string(frame.data());
      if (text.find("toolResponse") != std::string::npos) ++answers;
      std::lock_guard guard(seen->lock);
      seen->frames.push_back(std::move(text));
      return true;
    };
    for (int i = 0; i < 2; ++i)
      if (!read_one()) return;
    for (const std::string& text : model_frames) {
      ws.text(true);
      ws.write(asio::buffer(text), ec);
      if (ec) return;
    }
    while (answers < 2 && read_one()) {
    }
    ws.close(websocket::close_reason(websocket::close_code::normal), ec);
    beast::flat_buffer rest;
    while (!ec) ws.read(rest, ec);
  });
  seen = &server.seen();
  RelayVoiceRun run(rig, server.port());
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  VoiceContext context = run.context(chat.id);
  {
    std::lock_guard lock(context.cells->voice_notes.lock);
    context.cells->voice_notes.value.push_back("User: switch to sonnet");
  }
  ConnectionOutcome outcome = run.run(context, "switch to sonnet and tell me the tasks");
  ASSERT_TRUE(outcome) << outcome.error().message;

  std::map<std::string, Json> answers = tool_answers(*seen);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers["t1"], (Json{{"tasks", *store::read_chat_tasks(rig.data, rig.project, chat.id, {})}}));
  EXPECT_NE(answers["t1"]["tasks"].get<std::string>().find("Write the parser"), std::string::npos);
  EXPECT_EQ(answers["s1"], (Json{{"status", "Changed this chat to Sonnet — Claude Code uses it from the next message. "
                                            "Same chat, no new one. Tell the user that, briefly."}}));
  EXPECT_EQ(store::load_session(rig.data, rig.project, chat.id)->model, "sonnet");
  {
    std::lock_guard guard(rig.agent_mutex);
    ASSERT_EQ(rig.pick_bodies.size(), 1u);
    EXPECT_EQ(rig.pick_bodies[0]["call"], (Json{{"harness", "claude"}, {"model", "sonnet"}, {"effort", nullptr}}));
  }
  run.finish();
}

}  // namespace agent_tools_relay
}  // namespace
}  // namespace lumo::voice::live
