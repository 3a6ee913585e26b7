// The live voice's socket against the fake backend's live relay (tests/fakes/backend/fake_live.py),
// a WebSocket server written apart from it: the upgrade with the bearer header, text both ways,
// the relay's binary and fragmented frames and its pings, refusals with their status, headers and
// body, a socket dropped without an answer, close frames with and without a code, and a frame past
// the size limit.
#include "../../backend/FakeBackend.h"
#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/Runtime.h"
#include "voice/live/LiveSocket.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace lumo::voice::live {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class LiveSocketRelayTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the runtime can be given the log and the
  // clock. The connector comes second, as it is made from the runtime.
  LiveSocketRelayTest() {
    m_runtime.emplace(base::RuntimeOptions{}, m_log, m_clock);
    m_connector = make_live_socket_connector(*m_runtime, m_clock);
  }
  // The body of a destructor runs before the members go, so the runtime is shut down while the
  // connector, the log and the clock still exist.
  ~LiveSocketRelayTest() override { m_runtime->shutdown(); }

  // Its ASSERT returns from this helper alone, so tests call it inside ASSERT_NO_FATAL_FAILURE to
  // stop when the fake doesn't start.
  void start_fake(const Json& live) {
    const std::filesystem::path scenario = m_dir.path() / "scenario.json";
    // The unnamed stream is destroyed at the end of the statement, which writes the file out and
    // closes it before the fake is given its path.
    std::ofstream(scenario) << Json{{"live", live}}.dump();
    ASSERT_TRUE(m_fake.start(scenario)) << m_fake.error;
  }

  LiveSocketOpen open(std::optional<std::string> authorization = "Bearer at-relay-1") {
    std::string url = m_fake.base();
    url.replace(0, 4, "ws");
    return m_connector->connect({.url = url + "/v1/live?conn=chat-1", .authorization = std::move(authorization)});
  }

  // The next frame; the relay's frames come in real time, so the deadline on the fake clock
  // is never reached.
  LiveFrame next(LiveSocket& socket) {
    std::optional<LiveFrame> frame = socket.next_frame(m_clock.mono_now() + 60s);
    // A missing frame becomes a Failed one, so a test can compare the kind directly and a mismatch
    // shows up as an ordinary failed expectation.
    return frame ? *frame : LiveFrame{.kind = LiveFrame::Kind::Failed, .bytes = "no frame"};
  }

  testing::TempDir m_dir;
  // The clock and the log stand before the runtime because members are destroyed in reverse order,
  // and the runtime is built from both.
  testing::FakeClock m_clock;
  testing::CaptureLogger m_log;
  std::optional<base::Runtime> m_runtime;
  std::unique_ptr<LiveSocketConnector> m_connector;
  backend::FakeBackend m_fake;
};

TEST_F(LiveSocketRelayTest, TheSocketCarriesTheTokenAndTextBothWaysAndReadsEveryFormOfTheRelaysFrames) {
  // The four actions are played in this order and match the reads below: a fragmented message, a
  // binary frame, a ping and a plain text.
  const Json actions = Json::array({Json{{"setup_complete", Json::object()}, {"fragment", 4}},
                                    Json{{"send", {{"serverContent", {{"turnComplete", true}}}}}, {"binary", true}},
                                    Json{{"ping", "still there?"}},
                                    Json{{"raw", "not json, as it came"}}});
  ASSERT_NO_FATAL_FAILURE(start_fake({{"sessions", Json::array({Json{{"on_setup", Json::array({actions})}}})}}));
  LiveSocketOpen opened = open();
  ASSERT_TRUE(opened) << opened.error().text;
  LiveSocket& socket = **opened;
  const std::string setup = R"({"setup":{"model":"models/gemini-3.8-live"}})";
  ASSERT_TRUE(socket.writer()->send_text(setup));

  LiveFrame first = next(socket);
  EXPECT_EQ(first.kind, LiveFrame::Kind::Text);
  EXPECT_EQ(first.bytes, R"({"setupComplete":{}})") << "the fragments come as one message";
  LiveFrame second = next(socket);
  EXPECT_EQ(second.kind, LiveFrame::Kind::Binary);
  EXPECT_EQ(second.bytes, R"({"serverContent":{"turnComplete":true}})");
  LiveFrame third = next(socket);
  // The ping may or may not be handed to the reader as a frame of its own. Both are accepted; if
  // it is, the text is the frame after it.
  if (third.kind == LiveFrame::Kind::Ping) third = next(socket);
  EXPECT_EQ(third.kind, LiveFrame::Kind::Text);
  EXPECT_EQ(third.bytes, "not json, as it came");

  // The pong reaches the fake in its own time, so its record is polled instead of read once. The
  // test sends no pong itself.
  const std::optional<nlohmann::json> seen = m_fake.wait_for_live([](const nlohmann::json& live) {
    return !live["connections"].empty() && live["connections"][0]["pongs"] == 1;
  });
  ASSERT_TRUE(seen) << "the client answers the relay's ping by itself: " << m_fake.live().dump();
  const auto& connection = (*seen)["connections"][0];
  EXPECT_EQ(connection["headers"].value("authorization", ""), "Bearer at-relay-1");
  EXPECT_EQ(connection["query"]["conn"], "chat-1");
  ASSERT_EQ(connection["messages"].size(), 1u);
  EXPECT_EQ(connection["messages"][0]["text"], setup) << "sent byte for byte";
  EXPECT_TRUE(connection["errors"].empty()) << connection["errors"].dump() << " (masking and framing)";
  socket.close();
}

TEST_F(LiveSocketRelayTest, RefusedUpgradesGiveTheirStatusHeadersAndBodyAndADropIsAFailure) {
  const Json blocked = {{"status", 403},
                        {"mark", false},
                        {"headers", {{"Server", "Zscaler/6.2"}}},
                        {"text", "<html>Blocked by your organisation</html>"}};
  // One entry is used up by each open() below, so their order must match: the 401, the blocked
  // 403, then the drop.
  ASSERT_NO_FATAL_FAILURE(start_fake({{"upgrades", Json::array({Json{{"status", 401}}, blocked, Json{{"drop", true}}})}}));

  LiveSocketOpen marked = open();
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().kind, LiveSocketFailure::Kind::Refused);
  EXPECT_EQ(marked.error().refusal.status, 401);
  EXPECT_NE(std::ranges::find(marked.error().refusal.headers, std::pair<std::string, std::string>("x-lumo", "1")),
            marked.error().refusal.headers.end());

  LiveSocketOpen unmarked = open();
  ASSERT_FALSE(unmarked);
  EXPECT_EQ(unmarked.error().kind, LiveSocketFailure::Kind::Refused);
  EXPECT_EQ(unmarked.error().refusal.status, 403);
  const auto& headers = unmarked.error().refusal.headers;
  // The header was sent as "Server" and is looked up as "server": names reach the caller in lower
  // case, values as they were sent.
  EXPECT_NE(std::ranges::find(headers, std::pair<std::string, std::string>("server", "Zscaler/6.2")), headers.end());
  EXPECT_EQ(std::ranges::count_if(headers, [](const auto& header) { return header.first == "x-lumo"; }), 0);
  EXPECT_EQ(unmarked.error().refusal.body, "<html>Blocked by your organisation</html>");

  LiveSocketOpen dropped = open();
  ASSERT_FALSE(dropped);
  // Without an HTTP answer there is no status to report, so the kind is Failed and not Refused.
  EXPECT_EQ(dropped.error().kind, LiveSocketFailure::Kind::Failed) << dropped.error().text;

  const nlohmann::json live = m_fake.live();
  ASSERT_EQ(live["upgrades"].size(), 3u);
  EXPECT_EQ(live["upgrades"][0]["headers"].value("authorization", ""), "Bearer at-relay-1");
}

TEST_F(LiveSocketRelayTest, CloseFramesGiveTheirCodeAndReasonAndNothingButTheEndFollows) {
  // Builds a session that closes once the setup arrives. An empty code is written as JSON null,
  // which asks the fake for a close frame without a code.
  const auto closing = [](std::optional<int> code, const std::string& reason) {
    return Json{{"on_setup", Json::array({Json::array({Json{{"close", code ? Json(*code) : Json()}, {"reason", reason}}})})}};
  };
  ASSERT_NO_FATAL_FAILURE(start_fake({{"sessions", Json::array({closing(4400, "bad setup"), closing(std::nullopt, "")})}}));
  struct Case {
    std::uint16_t code;
    const char* reason;
  };
  // The cases follow the order of the sessions above, one connection each. The second session sent
  // no code and is read as 1000 with an empty reason.
  for (const Case& expected : {Case{4400, "bad setup"}, Case{1000, ""}}) {
    SCOPED_TRACE(expected.code);
    LiveSocketOpen opened = open();
    ASSERT_TRUE(opened) << opened.error().text;
    ASSERT_TRUE((*opened)->writer()->send_text(R"({"setup":{}})"));
    const LiveFrame close = next(**opened);
    EXPECT_EQ(close.kind, LiveFrame::Kind::Close);
    EXPECT_EQ(close.code, expected.code);
    EXPECT_EQ(close.reason, expected.reason);
    // After the close frame the reader reports the end instead of waiting, and the writer, which
    // took the setup a moment ago, now returns false.
    EXPECT_EQ(next(**opened).kind, LiveFrame::Kind::Ended);
    EXPECT_FALSE((*opened)->writer()->send_text(R"({"late":1})"));
  }
}

TEST_F(LiveSocketRelayTest, AFramePastTheSizeLimitEndsTheReadingWithAFailure) {
  // An empty scenario still answers the setup with a text frame. That answer is read first, so the
  // next read can only meet the oversized one.
  ASSERT_NO_FATAL_FAILURE(start_fake(Json::object()));
  LiveSocketOpen opened = open();
  ASSERT_TRUE(opened) << opened.error().text;
  ASSERT_TRUE((*opened)->writer()->send_text(R"({"setup":{}})"));
  EXPECT_EQ(next(**opened).kind, LiveFrame::Kind::Text);
  // One byte more than the limit is the smallest frame that has to fail.
  ASSERT_TRUE(m_fake.live_send(Json::array({Json{{"raw", std::string(kMaxLiveFrame + 1, 'a')}}})));
  const LiveFrame frame = next(**opened);
  // The message is cut to 80 characters, so a frame that did come through whole would not flood
  // the test's output.
  EXPECT_EQ(frame.kind, LiveFrame::Kind::Failed) << frame.bytes.substr(0, 80);
  // The failure is reported once; the read after it gives the end.
  EXPECT_EQ(next(**opened).kind, LiveFrame::Kind::Ended);
}

}  // namespace
}  // namespace lumo::voice::live
