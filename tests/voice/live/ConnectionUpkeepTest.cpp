// The routines around a voice connection: its address from the API base and the chat's title, the
// transcription languages, the replay of held speech within its budget, and the pending-work test
// that keeps an idle voice from parking.
#include "voice/live/ConnectionUpkeep.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "voice/audio/MicState.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/VoiceAddress.h"
#include "voice/live/VoiceConnection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// Eight characters count as three samples, and the + 2 rounds the division up. For 160000 samples
// that gives 426667 characters, which count back to exactly 160000; rounding down would fall one
// sample short.
VoiceOutbound outbound_audio(std::uint64_t samples) {
  // The shortest text that counts as `samples` (length x 3 / 8).
  return VoiceOutbound::audio(std::string((samples * 8 + 2) / 3, 'A'));
}

TEST(ConnectionUpkeepTest, ReplayKeepsSpeechWithinItsBudget) {
  OutboundQueue queue;
  std::uint64_t total = 0;
  std::vector<VoiceOutbound> held;
  // Both 160000 parts together would go over the budget of 240000, so one of them is left out
  // whole. The other one and the last 80000 fill the budget exactly. The text takes nothing from
  // it and keeps its place between the two.
  held.push_back(outbound_audio(160000));
  held.push_back(outbound_audio(160000));
  held.push_back(VoiceOutbound::text("after"));
  held.push_back(outbound_audio(80000));
  EXPECT_EQ(replay_voice_backlog(std::move(held), queue, total), 10u);
  // The total is passed by reference and carries over from one replay to the next, so the second
  // call below starts with the budget already used up.
  EXPECT_EQ(total, 240000u);
  std::deque<VoiceOutbound> sent = queue.try_recv_all();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].payload, "after");
  // At the budget exactly nothing more fits, one sample included.
  std::vector<VoiceOutbound> more;
  more.push_back(outbound_audio(3));
  EXPECT_EQ(replay_voice_backlog(std::move(more), queue, total), 0u);
  // try_recv_all emptied the queue before, so an entry found here could have come from the second
  // replay alone.
  EXPECT_EQ(queue.size(), 0u);
  // A closed queue drops quietly.
  queue.close();
  std::vector<VoiceOutbound> late;
  // A text costs no budget, so the full total cannot be the reason if it is dropped; that leaves
  // the closed queue.
  late.push_back(VoiceOutbound::text("late"));
  EXPECT_EQ(replay_voice_backlog(std::move(late), queue, total), 0u);
}

// The address depends on environment variables, which the whole process shares. Each test
// therefore starts without LUMO_LIVE_WS, and LUMO_API_BASE is put back afterwards so that later
// tests are not affected.
class SocketUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string, because the pointer from getenv may no longer be valid
    // once the variable is set again. An empty m_old records that it was not set, which TearDown
    // restores by unsetting it.
    if (const char* old = std::getenv("LUMO_API_BASE")) m_old = old;
    ::unsetenv("LUMO_LIVE_WS");
    std::filesystem::create_directories(m_project);
  }
  void TearDown() override {
    if (m_old)
      ::setenv("LUMO_API_BASE", m_old->c_str(), 1);
    else
      ::unsetenv("LUMO_API_BASE");
    ::unsetenv("LUMO_LIVE_WS");
  }
  // Saves a session under an id of the test's choosing, so the expected addresses can be written
  // out in full.
  void chat(const std::string& id, const std::string& title) {
    records::Session session;
    session.id = id;
    session.folder = m_project.string();
    session.title = title;
    store::save_session(m_data, m_project.string(), session);
  }

  // The data folder is built from the home, clock and log above it, so this order matters.
  testing::TempDir m_home;
  testing::FakeClock m_clock;
  testing::CaptureLogger m_log;
  platform::DataFolder m_data{m_home.path(), m_clock, m_log};
  std::filesystem::path m_project = m_home / "project";
  std::optional<std::string> m_old;
};

TEST_F(SocketUrlTest, AddressFromTheBaseAndTheChat) {
  // The title is trimmed and then cut to 120 characters, 119 x's and an ellipsis. In the address
  // the ellipsis appears as its three UTF-8 bytes, %E2%80%A6.
  chat("chat-1", "  " + std::string(200, 'x') + " ");
  chat("chat-2", "   ");
  std::string folder = m_project.string();
  // The scheme follows the base, https to wss and http to ws, and slashes at the end of the base
  // are dropped. The key is percent-encoded, so "a b" becomes a%20b. The label is left out when
  // there is no chat id, when the title is blank and when the chat is not stored.
  struct Case {
    const char* base;
    std::string key;
    std::optional<std::string> sid;
    std::string expected;
  } cases[] = {
      {"https://api.example///", "router", std::nullopt, "wss://api.example/v1/live?conn=router"},
      {"http://127.0.0.1:9000", "a b", std::nullopt, "ws://127.0.0.1:9000/v1/live?conn=a%20b"},
      {"https://api.example", "chat-1", "chat-1",
       "wss://api.example/v1/live?conn=chat-1&label=" + std::string(119, 'x') + "%E2%80%A6"},
      {"https://api.example", "chat-2", "chat-2", "wss://api.example/v1/live?conn=chat-2"},
      {"https://api.example", "gone", "gone", "wss://api.example/v1/live?conn=gone"},
  };
  for (const Case& c : cases) {
    ::setenv("LUMO_API_BASE", c.base, 1);
    EXPECT_EQ(live_socket_url(m_data, c.key, folder, c.sid), c.expected) << c.base << " " << c.key;
  }
  ::setenv("LUMO_LIVE_WS", "ws://127.0.0.1:1/elsewhere", 1);
  // LUMO_LIVE_WS replaces the whole address: neither conn nor label is added, although
  // LUMO_API_BASE is still set from the last case and the chat has a title.
  EXPECT_EQ(live_socket_url(m_data, "chat-1", folder, std::string("chat-1")), "ws://127.0.0.1:1/elsewhere");
}

// Only the pending-work sources the voice reaches itself; the relay list and the cards come
// through the neighbours.
class PendingNeighbours final : public PendingWork, public ConnectionReports {
 public:
  bool relay = false;
  bool cards = false;
  // Holds a copy of each reported event in order, since the fields arrive as a reference that may
  // not outlive the call.
  std::vector<std::pair<std::string, Json>> records;
  std::uint64_t closed = 0;

  // Answers for chat-1 alone, so the relay check below passes just when the context's own key is
  // asked for.
  bool relay_pending_for(std::string_view key) override { return relay && key == "chat-1"; }
  bool ask_or_review_pending() override { return cards; }
  void voice_diag_event(std::string_view name, const Json& fields) override { records.emplace_back(name, fields); }
  std::uint64_t gate_events_closed() override { return closed; }
};

TEST(ConnectionUpkeepTest, PendingWork) {
  // The cells work on these same objects, as the sample pushed into replies further down shows, so
  // they have to be declared before the context and outlive it.
  audio::ReplyAudio replies;
  VoiceActivityFlags flags;
  MicRoute route(flags, [](audio::TurnStats, std::string_view, std::uint8_t) {});
  VoiceContext context{"chat-1", "/p", "Puck", std::string("chat-1"),
                       std::make_shared<VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                                    std::make_shared<std::atomic<bool>>(false))};
  PendingNeighbours n;
  EXPECT_FALSE(voice_has_pending_work(n, context, 0));
  // A third argument other than 0 is enough by itself to count as pending work.
  EXPECT_TRUE(voice_has_pending_work(n, context, 123));
  // A call of an older socket that never got its answer does not count; one of this socket does.
  context.cells->socket_generation = 2;
  // The middle number is the socket generation the call belongs to, and the empty last field means
  // no answer yet. Generation 1 is older than the current 2, so this call is ignored.
  context.cells->tool_calls.value.push_back({"old", 1, std::nullopt});
  EXPECT_FALSE(voice_has_pending_work(n, context, 0));
  context.cells->tool_calls.value.push_back({"new", 2, std::nullopt});
  EXPECT_TRUE(voice_has_pending_work(n, context, 0));
  // Once answered, the call stops counting even though it stays in the list.
  context.cells->tool_calls.value.back().answer = records::JsonValue(Json::object());
  EXPECT_FALSE(voice_has_pending_work(n, context, 0));
  // A single sample of reply audio still waiting keeps the voice busy. It is removed again
  // afterwards, so that the relay and card checks each stand alone.
  replies.samples.push_back(0.5f);
  EXPECT_TRUE(voice_has_pending_work(n, context, 0));
  replies.samples.drop_front(1);
  n.relay = true;
  EXPECT_TRUE(voice_has_pending_work(n, context, 0));
  n.relay = false;
  n.cards = true;
  EXPECT_TRUE(voice_has_pending_work(n, context, 0));
}

TEST(ConnectionUpkeepTest, QuietMoments) {
  audio::ReplyAudio replies;
  VoiceActivityFlags flags;
  MicRoute route(flags, [](audio::TurnStats, std::string_view, std::uint8_t) {});
  VoiceContext context{"chat-1", "/p", "Puck", std::string("chat-1"),
                       std::make_shared<VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                                    std::make_shared<std::atomic<bool>>(false))};
  // The baseline is quiet; each of the next checks changes one argument, and any one of them is
  // enough to end the quiet.
  EXPECT_TRUE(voice_is_quiet(context, "", "", 0));
  EXPECT_FALSE(voice_is_quiet(context, "hi", "", 0));
  EXPECT_FALSE(voice_is_quiet(context, "", "so", 0));
  EXPECT_FALSE(voice_is_quiet(context, "", "", 5));
  // The generation of fresh cells is 0, so this unanswered call belongs to the current socket.
  // Raising the generation to 1 turns it into an old call, and the voice is quiet again without
  // any answer.
  context.cells->tool_calls.value.push_back({"call", 0, std::nullopt});
  EXPECT_FALSE(voice_is_quiet(context, "", "", 0));
  context.cells->socket_generation = 1;
  EXPECT_TRUE(voice_is_quiet(context, "", "", 0));
}

TEST(ConnectionUpkeepTest, ConnectionRecordCarriesTheClosedGateEvents) {
  PendingNeighbours n;
  n.closed = 4;
  // The count passed in, 1, is replaced by the neighbour's 4. The key keeps its place between
  // "what" and "ms", as assigning to an existing key of an ordered_json does not move it.
  report_voice_conn(n, {{"what", "connect"}, {"gate_events_closed", 1}, {"ms", 3}});
  // A value that is not an object has no room for the count and is reported unchanged.
  report_voice_conn(n, Json::array({1}));
  ASSERT_EQ(n.records.size(), 2u);
  EXPECT_EQ(n.records[0].first, "conn");
  EXPECT_EQ(n.records[0].second.dump(), R"({"what":"connect","gate_events_closed":4,"ms":3})");
  EXPECT_EQ(n.records[1].second.dump(), "[1]");
}

}  // namespace
}  // namespace lumo::voice::live
