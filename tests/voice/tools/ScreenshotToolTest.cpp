// The voice's screenshot tool through the dispatcher of the program's voice tools: the capture
// (a fake screen of PNGs the test writes), the flash, the chat's transcript line, the copies for
// the agent, the remembered shots and the video frames before the answer.
#include "voice/tools/ScreenshotTool.h"

#include "Eventually.h"
#include "../live/LiveRig.h"
#include "../live/RelayVoiceRun.h"
#include "../live/LoopbackRelay.h"
#include "MemoryVaultStore.h"
#include "ScopedEnv.h"
#include "../live/TestPng.h"
#include "backend/AccessToken.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "base/Base64.h"
#include "platform/Vault.h"
#include "turn/AskState.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/live/OfflineVoice.h"
#include "voice/VoiceConnectionNeighbours.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "voice/live/VoiceHistory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace lumo::voice::live {
namespace {
namespace screenshot_tool {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kLockScreen =
    "Lumo couldn't capture the screen. The desktop may be showing the lock screen or a security prompt \u2014 try "
    "again once it's gone.";

// The PNG bytes of a small picture of one colour.
std::string png_bytes(const std::filesystem::path& dir, std::uint8_t shade) {
  const auto path = dir / "made.png";
  EXPECT_TRUE(testpng::write_rgb_png(path, 40, 30, std::vector<std::uint8_t>(40 * 30 * 3, shade)));
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Sent {
  std::vector<Json> frames;  // the realtimeInput messages, in order
  std::optional<Json> answer;  // the screenshot call's response
  bool answer_last = false;
};

// Runs one call through the dispatcher and waits for its answer on the voice's queue.
Sent call_screenshot(LiveRig& rig, const VoiceContext& context, const std::string& id) {
  // Each shot is asked for in a user turn of its own.
  context.cells->new_user_turn();
  rig.tools.dispatch_voice_tool_call(context, "screenshot", id, Json::object());
  Sent sent;
  std::vector<VoiceOutbound> all;
  EXPECT_TRUE(testing::eventually([&] {
    for (VoiceOutbound& message : rig.posted()) all.push_back(std::move(message));
    return !all.empty() && all.back().tool_response;
  }));
  for (const VoiceOutbound& message : all) {
    Json json = Json::parse(message.payload);
    if (json.contains("realtimeInput")) sent.frames.push_back(json);
    if (json.contains("toolResponse")) {
      sent.answer = json["toolResponse"]["functionResponses"][0]["response"];
      EXPECT_EQ(json["toolResponse"]["functionResponses"][0]["id"], id);
      EXPECT_EQ(json["toolResponse"]["functionResponses"][0]["name"], "screenshot");
    }
  }
  sent.answer_last = !all.empty() && all.back().tool_response;
  return sent;
}

std::vector<std::string> pending(const VoiceContext& context) {
  std::lock_guard lock(context.cells->pending_screenshots.lock);
  return context.cells->pending_screenshots.value;
}

std::vector<VoiceScreenshot> recent(const VoiceContext& context) {
  std::lock_guard lock(context.cells->screenshots.lock);
  return context.cells->screenshots.value;
}

TEST(ScreenshotToolTest, EveryDisplayIsCapturedNotedCopiedAndShownBeforeTheAnswer) {
  LiveRig rig;
  rig.write_config(Json{{"screenshot_all_displays", true}});
  const std::string first = png_bytes(rig.home.path(), 40), second = png_bytes(rig.home.path(), 200);
  rig.capture = [&](bool all) -> Result<std::vector<std::pair<int, std::string>>> {
    if (!all) return Error("asked for one display");
    return std::vector<std::pair<int, std::string>>{{1, first}, {2, second}};
  };
  const std::string sid = store::create_session(rig.data, rig.project, "claude").id;
  VoiceContext voice = rig.context(sid, sid);
  {
    std::lock_guard lock(voice.cells->conversation_lines.lock);
    voice.cells->conversation_lines.value.push_back({kRoleUser, "look at this"});
  }

  const Sent sent = call_screenshot(rig, voice, "call-1");
  ASSERT_TRUE(sent.answer);
  EXPECT_EQ(sent.answer->dump(), R"({"status":"captured","count":2})");
  EXPECT_TRUE(sent.answer_last);

  // Two frames, each the display's JPEG, made once beside its PNG.
  ASSERT_EQ(sent.frames.size(), 2u);
  for (const Json& frame : sent.frames) {
    EXPECT_EQ(frame["realtimeInput"]["video"]["mimeType"], "image/jpeg");
    const std::string jpeg = base::base64_decode(frame["realtimeInput"]["video"]["data"].get<std::string>()).value();
    EXPECT_TRUE(jpeg.starts_with("\xff\xd8\xff\xe0"));
    EXPECT_TRUE(jpeg.ends_with("\xff\xd9"));
  }
  EXPECT_EQ(std::string(sent.frames[0].begin().key()), "realtimeInput");

  EXPECT_THAT(rig.windows.of(kScreenFlashEvent), ElementsAre("null"));

  // The transcript notes both PNGs of the project's screenshots folder.
  const std::vector<Json> tail = store::read_transcript_tail(rig.data, rig.project, store::ChatId(sid), 4);
  ASSERT_FALSE(tail.empty());
  const Json& event = tail.back();
  EXPECT_EQ(event["kind"], "screenshot");
  ASSERT_EQ(event["paths"].size(), 2u);
  const auto shots = rig.data.project_data_dir(rig.project).value() / "screenshots";
  std::vector<std::string> pngs;
  for (const Json& path : event["paths"]) {
    pngs.push_back(path.get<std::string>());
    EXPECT_EQ(std::filesystem::path(pngs.back()).parent_path(), shots);
    std::string jpg = pngs.back();
    jpg.replace(jpg.size() - 4, 4, ".voice.jpg");
    EXPECT_TRUE(std::filesystem::exists(jpg)) << jpg;
  }

  // The agent's copies wait in the chat's uploads folder for the next request.
  const std::vector<std::string> copies = pending(voice);
  ASSERT_EQ(copies.size(), 2u);
  for (const std::string& copy : copies) {
    EXPECT_EQ(std::filesystem::path(copy).parent_path(), std::filesystem::path(rig.project) / ".lumo-uploads" / "screenshots");
    EXPECT_TRUE(std::filesystem::exists(copy));
  }

  // Remembered at the voice's line count, and saved with its history.
  const std::vector<VoiceScreenshot> kept = recent(voice);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].position, 1u);
  EXPECT_EQ(kept[0].path, pngs[0]);
  sync_voice_history(voice, SyncWait::Yes);
  const StoredVoiceHistory stored = load_voice_history(rig.data, rig.project, sid);
  EXPECT_EQ(stored.screenshots.size(), 2u);
  rig.runtime.shutdown();
}

TEST(ScreenshotToolTest, ACaptureFailureIsTheAnswerAndNothingElseHappens) {
  LiveRig rig;
  rig.capture = [](bool) -> Result<std::vector<std::pair<int, std::string>>> { return Error("the screen is locked"); };
  const std::string sid = store::create_session(rig.data, rig.project, "claude").id;
  VoiceContext voice = rig.context(sid, sid);
  const Sent sent = call_screenshot(rig, voice, "call-2");
  ASSERT_TRUE(sent.answer);
  EXPECT_EQ(*sent.answer, Json({{"error", kLockScreen}}));
  EXPECT_TRUE(sent.frames.empty());
  EXPECT_TRUE(rig.windows.of(kScreenFlashEvent).empty());
  EXPECT_TRUE(store::read_transcript_tail(rig.data, rig.project, store::ChatId(sid), 4).empty());
  EXPECT_TRUE(pending(voice).empty());
  EXPECT_TRUE(recent(voice).empty());
  rig.runtime.shutdown();
}

// A capture worker that fails outright still answers the call: a call without an answer keeps
// the voice waiting for it.
TEST(ScreenshotToolTest, AWorkerThatFailsStillAnswersTheCall) {
  LiveRig rig;
  rig.capture = [](bool) -> Result<std::vector<std::pair<int, std::string>>> {
    throw std::runtime_error("the capture library crashed");
  };
  const std::string sid = store::create_session(rig.data, rig.project, "claude").id;
  VoiceContext voice = rig.context(sid, sid);
  const Sent sent = call_screenshot(rig, voice, "call-9");
  ASSERT_TRUE(sent.answer);
  EXPECT_EQ(*sent.answer, Json({{"error", "Lumo couldn't take the screenshot — try again."}}));
  EXPECT_TRUE(sent.frames.empty());
  EXPECT_THAT(rig.log.lines(), ::testing::Contains(HasSubstr("[gemini] screenshot join error: ")));
  rig.runtime.shutdown();
}

TEST(ScreenshotToolTest, TheRouterVoiceNotesTheShotOnTheActiveChatAndKeepsNoHistory) {
  LiveRig rig;
  // A capture that isn't a PNG can't be made into a JPEG: the file itself is shown as PNG.
  rig.capture = [](bool all) -> Result<std::vector<std::pair<int, std::string>>> {
    EXPECT_FALSE(all);
    return std::vector<std::pair<int, std::string>>{{1, "raw screen bytes"}};
  };
  const std::string active = store::create_session(rig.data, rig.project, "claude").id;
  rig.active_chat.activate_chat(rig.project, active);
  VoiceContext router = rig.context(std::string(kRouterKey), std::nullopt);
  const Sent sent = call_screenshot(rig, router, "call-3");
  ASSERT_TRUE(sent.answer);
  EXPECT_EQ(*sent.answer, Json({{"status", "captured"}, {"count", 1}}));
  ASSERT_EQ(sent.frames.size(), 1u);
  EXPECT_EQ(sent.frames[0]["realtimeInput"]["video"]["mimeType"], "image/png");
  EXPECT_EQ(sent.frames[0]["realtimeInput"]["video"]["data"], base::base64_encode("raw screen bytes"));
  const std::vector<Json> tail = store::read_transcript_tail(rig.data, rig.project, store::ChatId(active), 4);
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back()["kind"], "screenshot");
  EXPECT_EQ(pending(router).size(), 1u);
  EXPECT_TRUE(recent(router).empty());
  EXPECT_THAT(rig.log.lines(), ::testing::Contains(HasSubstr("[gemini] voice image: png: ")));
  rig.runtime.shutdown();
}

TEST(ScreenshotToolTest, AVoiceRemembersItsLastThreeShots) {
  LiveRig rig;
  const std::string png = png_bytes(rig.home.path(), 90);
  rig.capture = [&](bool) -> Result<std::vector<std::pair<int, std::string>>> {
    return std::vector<std::pair<int, std::string>>{{1, png}};
  };
  const std::string sid = store::create_session(rig.data, rig.project, "claude").id;
  VoiceContext voice = rig.context(sid, sid);
  std::vector<std::string> shots;
  for (int call = 0; call < 4; ++call) {
    {
      std::lock_guard lock(voice.cells->conversation_lines.lock);
      voice.cells->conversation_lines.value.push_back({kRoleUser, "line " + std::to_string(call)});
    }
    rig.clock.advance(std::chrono::seconds(1));  // each shot gets a file of its own
    const Sent sent = call_screenshot(rig, voice, "call-" + std::to_string(call));
    ASSERT_TRUE(sent.answer);
    shots.push_back(store::read_transcript_tail(rig.data, rig.project, store::ChatId(sid), 1)
                        .back()["paths"][0]
                        .get<std::string>());
  }
  const std::vector<VoiceScreenshot> kept = recent(voice);
  ASSERT_EQ(kept.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(kept[i].path, shots[i + 1]);
    EXPECT_EQ(kept[i].position, i + 2);
  }
  rig.runtime.shutdown();
}

// A live connection over loopback: the model calls the tool, and the relay reads the screen's
// video frame and then the answer on the same socket.
TEST(ScreenshotToolTest, TheModelGetsTheFrameThenTheAnswerOnItsConnection) {
  using namespace loopback;
  LiveRig rig;
  const std::string png = png_bytes(rig.home.path(), 120);
  rig.capture = [&](bool) -> Result<std::vector<std::pair<int, std::string>>> {
    return std::vector<std::pair<int, std::string>>{{1, png}};
  };
  const std::vector<std::string> model_frames{
      R"({"setupComplete":{}})",
      R"({"toolCall":{"functionCalls":[{"id":"shot-1","name":"screenshot","args":{}}]}})",
  };
  Seen* seen = nullptr;
  LoopbackRelay server([&](int, http::request<http::string_body>& request, tcp::socket& socket, beast::flat_buffer&) {
    if (websocket::is_upgrade(request)) return talk(*seen, request, socket, 2, model_frames, 1000, {}, "toolResponse");
    answer_http(socket, 200, {{"content-type", "application/json"}, {"x-lumo", "1"}, {"connection", "close"}},
                R"({"access_token":"at-live-1","refresh_token":"rt-next","expires_in":3600})");
  });
  seen = &server.seen();
  RelayVoiceRun run(rig, server.port());
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  const std::string sid = store::create_session(rig.data, rig.project, "claude").id;
  VoiceContext context = run.context(sid);
  // The voice's remembered shots, as a saved history gives them back: one of the project's own,
  // and a path that leads to a file of the user's elsewhere, which must never be shown.
  const auto shots = rig.data.project_data_dir(rig.project).value() / "screenshots";
  ASSERT_TRUE(testpng::write_rgb_png(shots / "1000.png", 40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 77)));
  ASSERT_TRUE(testpng::write_rgb_png(rig.home / "private.png", 40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 5)));
  {
    std::lock_guard lock(context.cells->screenshots.lock);
    context.cells->screenshots.value = {VoiceScreenshot{1, shots / "1000.png"},
                                        VoiceScreenshot{1, shots / ".." / ".." / ".." / ".." / "private.png"}};
  }
  ConnectionOutcome outcome = run.run(context, "what is on my screen?");
  ASSERT_TRUE(outcome) << outcome.error().message;

  std::lock_guard guard(seen->lock);
  ASSERT_GE(seen->frames.size(), 4u);
  // The history carries the project's screenshot as its JPEG, and nothing of the other file.
  const Json history = Json::parse(seen->frames[1]);
  int images = 0;
  for (const Json& turn : history["clientContent"]["turns"])
    for (const Json& part : turn["parts"])
      if (part.contains("inlineData")) {
        ++images;
        EXPECT_EQ(part["inlineData"]["mimeType"], "image/jpeg");
      }
  EXPECT_EQ(images, 1);
  EXPECT_TRUE(std::filesystem::exists(shots / "1000.voice.jpg"));
  EXPECT_FALSE(std::filesystem::exists(rig.home / "private.voice.jpg"));
  const Json frame = Json::parse(seen->frames[seen->frames.size() - 2]);
  ASSERT_TRUE(frame.contains("realtimeInput")) << seen->frames[seen->frames.size() - 2].substr(0, 200);
  EXPECT_EQ(frame["realtimeInput"]["video"]["mimeType"], "image/jpeg");
  const std::string jpeg = base::base64_decode(frame["realtimeInput"]["video"]["data"].get<std::string>()).value();
  EXPECT_TRUE(jpeg.starts_with("\xff\xd8"));
  const Json answer = Json::parse(seen->frames.back());
  ASSERT_TRUE(answer.contains("toolResponse")) << seen->frames.back();
  EXPECT_EQ(answer["toolResponse"]["functionResponses"][0]["id"], "shot-1");
  EXPECT_EQ(answer["toolResponse"]["functionResponses"][0]["response"].dump(), R"({"status":"captured","count":1})");

  run.finish();
}

}  // namespace screenshot_tool
}  // namespace
}  // namespace lumo::voice::live
