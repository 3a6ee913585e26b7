// A voice connection against a real WebSocket server on loopback (Beast, in the test): the upgrade
// with the token and its refusals, the set-up first, the close codes, the frame bound, the
// address the token may go to, and a certificate that does not verify.
#include "voice/live/VoiceConnection.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "LoopbackRelay.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "base/JsonTree.h"
#include "base/Runtime.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "voice/audio/MicState.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/live/ClientMessages.h"
#include "voice/audio/MicRoute.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace lumo::voice::live {
namespace {
// A named namespace keeps the relay's names to this file in a unity batch.
namespace over_loopback {

using namespace loopback;
using Json = nlohmann::ordered_json;
using K = ConnectionFailureKind;

// The neighbours of the connections, which also take their analytics; nothing is ever pending
// (NothingPending).
class FakeNeighbours final : public ConnectionAccount,
                             public SessionMessages,
                             public ConversationMemory,
                             public ConnectionReports,
                             public platform::Analytics {
 public:
  // Handed out in order by get_access_token, with the last one repeated. It must hold at least one
  // entry, since the index is clamped to size() - 1.
  std::vector<std::expected<std::string, backend::BackendError>> tokens{std::string("tok-1"), std::string("tok-2")};
  // One entry per request for a token, telling whether a fresh one was demanded. Its size also
  // selects the next token, so clearing it starts again from the first.
  std::vector<bool> forced;
  // Filled by both track_event and voice_diag_event, in the order of the calls.
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::string> stalls;

  std::expected<std::string, backend::BackendError> get_access_token(bool force) override {
    // Recorded before the lookup: the first call makes the size 1 and reads index 0, the second
    // reads index 1, and a third is clamped to 1 again.
    forced.push_back(force);
    return tokens[std::min(forced.size() - 1, tokens.size() - 1)];
  }
  // Echoes its arguments into the message, so a test can read from the first frame what the
  // connection passed in.
  Json live_setup_message(std::string_view instruction, std::string_view voice, bool cross_chat, std::string_view,
                          const Json& resumption, const std::vector<std::string>&) override {
    return {{"setup",
             {{"model", "m"}, {"voice", voice}, {"instruction", instruction}, {"cross", cross_chat},
              {"resumption", resumption}}}};
  }
  // Overwrites the model "m", so the frame the relay receives shows whether this step ran before
  // sending.
  void upgrade_setup_to_live_38(Json& setup) override { setup["setup"]["model"] = "models/gemini-3.8-live"; }
  bool voice_mega_on() override { return false; }
  std::string start_of_day_note() override { return {}; }
  // A member and not a constant, so a test can put bytes into the history that are not UTF-8.
  std::string earlier_words = "earlier words";
  std::vector<ConversationLine> chat_memory_context(const VoiceContext&) override {
    return {{kRoleUser, earlier_words}};
  }
  // Gives a message for whatever lines come in, so a connection that sends its history has exactly
  // one frame for it after the set-up.
  std::optional<Json> conversation_so_far(const std::vector<ConversationLine>& lines, std::size_t,
                                          const std::vector<VoiceImage>&) override {
    std::vector<std::pair<std::string, std::string>> turns;
    for (const ConversationLine& line : lines) turns.emplace_back(line.role, line.text);
    return context_turns_message(turns, true);
  }
  std::optional<VoiceImage> screenshot_image(const VoiceContext&, const VoiceScreenshot&) override { return std::nullopt; }
  std::optional<std::tuple<Json, std::size_t, std::size_t>> history_as_client_content(Json message, std::size_t,
                                                                                       bool) override {
    // Measured before the message is moved into the tuple; afterwards it would be the size of an
    // emptied value.
    std::size_t bytes = base::compact_json(message).size();
    return std::tuple<Json, std::size_t, std::size_t>{std::move(message), bytes, 0};
  }
  // Stands in for the task that empties the outbound queue. It ends when recv() has no more to
  // give, because the queue was closed, or at the first failed send.
  void voice_writer_task(VoiceContext, std::shared_ptr<LiveSocketWriter> socket, OutboundSender queue,
                         ReplyDeadline deadline) override {
    while (std::optional<VoiceOutbound> message = queue->recv()) {
      if (!socket->send_text(message->payload)) return;
      // The deadline is stored before writes is raised, so a test that has seen the count can move
      // the clock and be sure the 30 s run from before the move.
      if (await_reply) deadline->store(clock->now_unix_ms() + 30000);
      ++writes;
    }
  }
  // The counters and flags are atomic because the connection's threads change them while the test
  // waits on them.
  std::atomic<int> parsed{0};
  std::atomic<int> writes{0};
  // Set: the writer marks a reply as awaited after each message it sends.
  std::atomic<bool> await_reply{false};
  // Read by the writer just when await_reply is set, so it has to be filled before that.
  base::Clock* clock = nullptr;
  // Carries a goAway from the parser to handle_live_session_event, because the parsed events
  // returned here are empty.
  std::atomic<bool> goaway_next{false};
  // Looks for marker words in the raw bytes instead of parsing. Any input transcription adds "hi",
  // whatever its text.
  LiveEvents parse_live_server_message(const VoiceContext&, std::string_view bytes, std::string& user_words,
                                       std::string&) override {
    if (bytes.find("inputTranscription") != std::string_view::npos) user_words += "hi";
    if (bytes.find("goAway") != std::string_view::npos) goaway_next = true;
    // Raised last: once a test sees the count, the words and the goAway flag of that frame are
    // already in place.
    ++parsed;
    return {};
  }
  std::pair<bool, std::uint64_t> handle_live_session_event(const VoiceContext&, LiveEvents) override {
    // exchange() uses the flag up, so one goAway is reported once. The 60000 ms are fixed to fit
    // the "60s" of the test's frames, not read from them.
    if (goaway_next.exchange(false)) return {true, 60000};
    return {};
  }
  // Leaves user_words as it is, so the "hi" of a transcription is still there while a goAway waits
  // for quiet.
  LiveEvents flush_heard_words(const VoiceContext&, std::string&, std::uint64_t) override { return {}; }
  void record_user_turn_end(const VoiceContext&, std::string&, std::string&, LiveEvents&) override {}
  void report_voice_offline_time() override {}
  // Keeps the name of what stalled and drops the durations, which depend on the clock.
  void track_stall(std::string_view, std::string_view what, std::uint64_t, const Json&) override {
    stalls.emplace_back(what);
  }
  void track_event(std::string_view name, const Json& properties) override { events.emplace_back(name, properties); }
  void voice_diag_event(std::string_view name, const Json& fields) override { events.emplace_back(name, fields); }
  std::uint64_t gate_events_closed() override { return 0; }
};

// No news and no card waits for the user.
class NothingPending final : public PendingWork {
 public:
  bool relay_pending_for(std::string_view) override { return false; }
  bool ask_or_review_pending() override { return false; }
};

// Runs real connections on a fake clock: the sockets and threads are real, while timeouts pass
// only when a test moves the clock. Members are built in the order declared, and later ones refer
// to earlier ones, so the order matters.
class VoiceConnectionTest : public ::testing::Test {
 protected:
  VoiceConnectionTest() {
    m_runtime.emplace(base::RuntimeOptions{}, m_log, m_clock);
    // Built after the runtime, which it works on.
    m_connector = make_live_socket_connector(*m_runtime, m_clock);
  }
  // The neighbours and the context are declared after the runtime and would be destroyed before
  // it. Shutting it down here stops its work while they still exist.
  ~VoiceConnectionTest() override { m_runtime->shutdown(); }

  // For tests that start the connection themselves. It carries the shared m_stop, so the test can
  // end the run from outside, which connect() does not allow.
  ConnectionInputs inputs(LinkReport& report, std::vector<VoiceOutbound> held = {}) {
    return ConnectionInputs{"be brief", m_stop, m_context, std::nullopt, std::move(held), nullptr, report};
  }

  ConnectionNeighbours neighbours() {
    // One fake plays four of the five parts; the fourth place is the pending work, which is a
    // separate object.
    return {m_neighbours, m_neighbours, m_neighbours, m_nothing_pending, m_neighbours};
  }

  // Runs one connection to its end on the calling thread. The address comes from the environment,
  // and the scoped variables live until the function returns, so they cover the whole run.
  ConnectionOutcome connect(std::uint16_t port, LinkReport& report, std::optional<std::string> live_ws = {}) {
    testing::ScopedEnv base("LUMO_API_BASE", fmt::format("http://127.0.0.1:{}", port));
    // Optional, so that the variable is set just for tests that name an address, yet stays set
    // beyond the if block.
    std::optional<testing::ScopedEnv> ws;
    if (live_ws) {
      ws.emplace("LUMO_LIVE_WS", *live_ws);
    } else {
      ::unsetenv("LUMO_LIVE_WS");
    }
    ConnectionParts parts{neighbours(), *m_connector, m_neighbours, *m_runtime, m_clock, m_log, m_data};
    // The stop flag is new and nobody sets it, so the run has to end through the relay, a refusal
    // or a timeout.
    return run_voice_connection(parts, ConnectionInputs{m_instruction, std::make_shared<std::atomic<bool>>(false),
                                                        m_context, std::nullopt, {}, nullptr, report});
  }

  testing::TempDir m_home;
  testing::FakeClock m_clock;
  testing::CaptureLogger m_log;
  platform::DataFolder m_data{m_home.path(), m_clock, m_log};
  std::optional<base::Runtime> m_runtime;
  std::unique_ptr<LiveSocketConnector> m_connector;
  FakeNeighbours m_neighbours;
  NothingPending m_nothing_pending;
  std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
  std::string m_instruction = "be brief";
  audio::ReplyAudio m_replies;
  VoiceActivityFlags m_flags;
  MicRoute m_route{m_flags, [](audio::TurnStats, std::string_view, std::uint8_t) {}};
  // The id chat-1 appears again in the address as conn=chat-1 and as the owner of the microphone's
  // route. The cells refer to m_replies and m_route, which therefore come first.
  VoiceContext m_context{"chat-1", "/p", "Puck", std::string("chat-1"),
                         std::make_shared<VoiceCells>(m_replies, m_route,
                                                      std::make_shared<std::atomic<std::uint64_t>>(0),
                                                      std::make_shared<std::atomic<bool>>(false))};
};

TEST_F(VoiceConnectionTest, SendsTheTokenAndTheSetUpFirstThenEndsOnANormalClose) {
  // The handler needs the relay's own record, which exists once the relay is built. It captures
  // this pointer by reference, and the pointer is filled below before anything connects.
  Seen* seen = nullptr;
  LoopbackRelay relay([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
    talk(*seen, request, socket, 2, {R"({"setupComplete":{}})"}, 1000);
  });
  seen = &relay.seen();
  LinkReport report;
  ConnectionOutcome outcome = connect(relay.port(), report);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, ConnectionEnd::Kind::Closed);
  ASSERT_EQ(seen->authorization.size(), 1u);
  // The first token, requested without force.
  EXPECT_EQ(seen->authorization[0], "Bearer tok-1");
  EXPECT_EQ(seen->targets[0], "/v1/live?conn=chat-1");
  ASSERT_EQ(seen->frames.size(), 2u);
  Json setup = Json::parse(seen->frames[0]);
  // The fake built the set-up with the model "m", so this value proves that the upgrade step
  // changed it before it was sent.
  EXPECT_EQ(setup["setup"]["model"], "models/gemini-3.8-live");
  EXPECT_EQ(setup["setup"]["voice"], "Puck");
  // Added by the connection itself, as the fake's set-up has no such key. It announces that the
  // first client content is history.
  EXPECT_EQ(setup["setup"]["historyConfig"], Json({{"initialHistoryInClientContent", true}}));
  // The second frame is the history, compared byte for byte, so the order of its keys counts too.
  EXPECT_EQ(seen->frames[1], R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"earlier words"}]}],"turnComplete":true}})");
  EXPECT_EQ(m_context.cells->socket_generation.load(), 1u);
  // The connection takes its queue out of the context when it ends, so later messages are not put
  // where nobody reads.
  EXPECT_FALSE(m_context.link().outbound.value.has_value());
  bool connected = false;
  // The event may stand anywhere among the others, so its position is not checked.
  for (auto& [name, properties] : m_neighbours.events) connected |= name == "voice_connect";
  EXPECT_TRUE(connected);
}

// A project name or an agent's words need not be UTF-8: the set-up and the history still go,
// with U+FFFD for each byte that is not.
TEST_F(VoiceConnectionTest, TextThatIsNotUtf8GoesWithReplacementCharacters) {
  // A single byte E9 is an accented letter in Latin-1, but in UTF-8 it starts a sequence that is
  // never completed here.
  m_instruction = "be brief in caf\xe9";
  m_neighbours.earlier_words = "na\xefve";
  Seen* seen = nullptr;
  LoopbackRelay relay([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
    talk(*seen, request, socket, 2, {}, 1000);
  });
  seen = &relay.seen();
  LinkReport report;
  ConnectionOutcome outcome = connect(relay.port(), report);
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_EQ(seen->frames.size(), 2u);
  EXPECT_EQ(Json::parse(seen->frames[0])["setup"]["instruction"], "be brief in caf\uFFFD");
  EXPECT_EQ(seen->frames[1],
            "{\"clientContent\":{\"turns\":[{\"role\":\"user\",\"parts\":[{\"text\":\"na\uFFFDve\"}]}],\"turnComplete\":true}}");
  // The reported size is that of the frame as sent: U+FFFD takes three bytes where the bad byte
  // took one.
  EXPECT_EQ(report.seed_bytes, seen->frames[1].size());
}

// A 401 or 403 counts as the server's own answer just when it has the x-lumo mark; without it the
// network is taken to have blocked the way. The 429 row needs no mark. A marked 401 leads to one
// more try with a forced token, and a second 401 ends as signed out.
TEST_F(VoiceConnectionTest, UpgradeRefusals) {
  struct Case {
    std::vector<unsigned> statuses;  // one per connection; 101 accepts
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Each row fills either failure or end: a refusal that stops the voice for good is an end, not
    // an error.
    std::optional<ConnectionFailure> failure;
    std::optional<ConnectionEnd> end;
    std::optional<std::string> gateway;
    std::size_t connections;
  } cases[] = {
      {{403}, {{"Server", "Zscaler/6.2"}}, "", connection_failure(K::Blocked, "connect: blocked: 403", 403),
       std::nullopt, "zscaler", 1},
      {{403}, {{"X-Lumo", " 1 "}}, "", connection_failure(K::Answered, "connect: Lumo's server answered 403", 403),
       std::nullopt, std::nullopt, 1},
      // A 401 without the mark comes from the network, not from Lumo's server.
      {{401}, {}, "blocked by fortiguard", connection_failure(K::Blocked, "connect: blocked: 401", 401), std::nullopt,
       "fortinet", 1},
      {{401, 401}, {{"x-lumo", "1"}}, "", std::nullopt,
       ConnectionEnd{ConnectionEnd::Kind::Stopped, VoiceRefusal{VoiceRefusal::Kind::SignedOut, {}}}, std::nullopt, 2},
      {{401, 101}, {{"x-lumo", "1"}}, "", std::nullopt, ConnectionEnd{}, std::nullopt, 2},
      {{429}, {}, "", connection_failure(K::Answered, "connect: Lumo's server answered 429", 429), std::nullopt,
       std::nullopt, 1},
  };
  for (const Case& c : cases) {
    // Starts the tokens from tok-1 again, and keeps the comparison of forced below to this row's
    // requests.
    m_neighbours.forced.clear();
    Seen* seen = nullptr;
    LoopbackRelay relay([&](int index, auto& request, tcp::socket& socket, beast::flat_buffer&) {
      // Connections beyond the list get its last status again, so an unexpected extra one is
      // answered and then caught by the count below.
      unsigned status = c.statuses[std::min<std::size_t>(index, c.statuses.size() - 1)];
      if (status == 101) return talk(*seen, request, socket, 2, {}, 1000);
      answer_http(socket, status, c.headers, c.body);
    });
    seen = &relay.seen();
    LinkReport report;
    ConnectionOutcome outcome = connect(relay.port(), report);
    SCOPED_TRACE(c.failure ? c.failure->message : "no failure");
    if (c.failure) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.failure);
    } else {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(*outcome, *c.end);
    }
    EXPECT_EQ(seen->connections, static_cast<int>(c.connections));
    if (c.connections == 2) {
      // The cached token comes first; the second request demands a new one, and that new token
      // must be in the second upgrade.
      EXPECT_EQ(m_neighbours.forced, (std::vector<bool>{false, true}));
      EXPECT_EQ(seen->authorization[1], "Bearer tok-2");
    }
    // The details of a block are reported for the kind Blocked alone, not for an answer from
    // Lumo's server.
    EXPECT_EQ(report.block.has_value(), c.failure && c.failure->kind == K::Blocked);
    if (report.block) {
      EXPECT_EQ(report.block->gateway, c.gateway);
    }
  }
}

// Follows a close code through a whole connection. A clean close gives the default ConnectionEnd,
// 4400 gives Stopped with the server's words, and the other rows come back as errors.
TEST_F(VoiceConnectionTest, CloseCodes) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    ConnectionOutcome expected;
  } cases[] = {
      {1000, "", ConnectionEnd{}},
      {1008, "GoAway now", ConnectionEnd{}},
      {4400, "bad setup", ConnectionEnd{ConnectionEnd::Kind::Stopped, VoiceRefusal{VoiceRefusal::Kind::SetupRefused, "bad setup"}}},
      {4503, "", std::unexpected(connection_failure(K::Unavailable, "Voice is unavailable right now", 4503))},
      {1011, "internal error",
       std::unexpected(connection_failure(K::Closed, "closed: 1011 internal error", 1011, "internal error"))},
      {1008, "policy", std::unexpected(connection_failure(K::Closed, "closed: 1008 policy", 1008, "policy"))},
  };
  for (const Case& c : cases) {
    Seen* seen = nullptr;
    LoopbackRelay relay([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
      // The relay takes the set-up and the history first, so the close meets a connection that is
      // fully open.
      talk(*seen, request, socket, 2, {}, c.code, c.reason);
    });
    seen = &relay.seen();
    LinkReport report;
    EXPECT_EQ(connect(relay.port(), report), c.expected) << c.code << " " << c.reason;
  }
}

// The frame is one byte over the bound. The relay is given no close code, so the end must come
// from the client's side.
TEST_F(VoiceConnectionTest, AFrameOverTheBoundEndsTheConnection) {
  Seen* seen = nullptr;
  LoopbackRelay relay([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
    talk(*seen, request, socket, 2, {std::string(kMaxLiveFrame + 1, 'a')}, std::nullopt);
  });
  seen = &relay.seen();
  LinkReport report;
  ConnectionOutcome outcome = connect(relay.port(), report);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, K::Read);
  // Just the prefix is compared, because the rest of the text comes from the socket library.
  EXPECT_TRUE(outcome.error().message.starts_with("read: ")) << outcome.error().message;
}

TEST_F(VoiceConnectionTest, TheTokenNeverGoesToAnotherHostOrPort) {
  Seen* seen = nullptr;
  LoopbackRelay relay([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
    talk(*seen, request, socket, 2, {}, 1000);
  });
  seen = &relay.seen();
  // Another service on the API base's host, on a port of its own.
  Seen* other_seen = nullptr;
  // A second live listener makes the refusal mean something: a connection there would succeed and
  // be counted.
  LoopbackRelay other([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
    talk(*other_seen, request, socket, 2, {}, 1000);
  });
  other_seen = &other.seen();
  // The failure names no host; the host that was refused goes to the log, which the rows check
  // separately.
  const ConnectionFailure refused =
      connection_failure(K::Connect, "connect: the voice address is not Lumo's server, so no token is sent there");
  struct Case {
    std::string live_ws;
    ConnectionFailure failure;
    std::string logged;
  } cases[] = {
      {fmt::format("ws://127.0.0.1:{}/v1/live", other.port()), refused, "(127.0.0.1)"},
      // The same computer by another name than the API base's.
      {fmt::format("ws://localhost:{}/v1/live", relay.port()), refused, "(localhost)"},
      {fmt::format("wss://127.0.0.1:{}/v1/live", relay.port()), refused, "(127.0.0.1)"},
      {"ws://relay.example/v1/live", refused, "(relay.example)"},
      {"wss://relay.example/v1/live", refused, "(relay.example)"},
      {"http://127.0.0.1/v1/live", connection_failure(K::Connect, "connect: the voice address is not a ws or wss URL"),
       ""},
  };
  for (const Case& c : cases) {
    LinkReport report;
    ConnectionOutcome outcome = connect(relay.port(), report, c.live_ws);
    ASSERT_FALSE(outcome) << c.live_ws;
    EXPECT_EQ(outcome.error(), c.failure);
    if (!c.logged.empty()) {
      // back() on an empty vector is undefined, so this has to stop the test first.
      ASSERT_FALSE(m_log.lines().empty());
      EXPECT_NE(m_log.lines().back().find(c.logged), std::string::npos) << m_log.lines().back();
    }
  }
  // No socket was opened to either listener, not even one that was dropped before the upgrade.
  EXPECT_EQ(seen->connections, 0);
  EXPECT_EQ(other_seen->connections, 0);
  // The address is checked before a token is even asked for.
  EXPECT_TRUE(m_neighbours.forced.empty());
}

TEST_F(VoiceConnectionTest, ASlowUpgradeTimesOutOnTheClock) {
  // Declared before the relay, so it outlives the handler that spins on it.
  std::atomic<bool> done{false};
  LoopbackRelay relay([&](int, auto&, tcp::socket&, beast::flat_buffer&) {
    // Never answers the upgrade.
    while (!done) std::this_thread::yield();
  });
  LinkReport report;
  // The test cannot see when the connection starts its wait, and one early jump would be missed.
  // So the clock keeps moving: 500 ms for every 5 ms of real time, which passes the 8 s limit
  // after 16 steps.
  std::thread mover([&] {
    while (!done) {
      m_clock.advance(std::chrono::milliseconds(500));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ConnectionOutcome outcome = connect(relay.port(), report);
  // Frees both the mover and the relay's handler, so it must come before the join and before the
  // relay is destroyed.
  done = true;
  mover.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), connection_failure(K::NoAnswer, "connect: no answer in 8 s"));
  EXPECT_EQ(m_neighbours.stalls, std::vector<std::string>{"connect"});
}

TEST_F(VoiceConnectionTest, ABadTokenIsNeverSent) {
  Seen* seen = nullptr;
  LoopbackRelay relay([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
    talk(*seen, request, socket, 2, {}, 1000);
  });
  seen = &relay.seen();
  // CR LF ends a header line, so this token would add a line of its own to the upgrade request. It
  // is refused as a whole, not stripped.
  m_neighbours.tokens = {std::string("tok\r\nX-Evil: 1")};
  LinkReport report;
  ConnectionOutcome outcome = connect(relay.port(), report);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), connection_failure(K::BadToken, "connect: bad token"));
  // The check comes before the connection is opened, so the relay sees nothing.
  EXPECT_EQ(seen->connections, 0);
}

// A refreshed voice resumes without its history, replays at most 15 s of the speech held while it
// reopened (other messages always), and takes the microphone when it holds it.
TEST_F(VoiceConnectionTest, ReopeningReplaysHeldSpeechAndFollowsTheMicrophone) {
  Seen* seen = nullptr;
  LoopbackRelay relay([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
    // Seventeen frames: the set-up, fifteen pieces of speech and the text.
    talk(*seen, request, socket, 17, {}, 1000);
  });
  seen = &relay.seen();
  // Plays the queue that went on filling while the voice had no connection: 20 s of speech and
  // then one text.
  auto handed_over = std::make_shared<OutboundQueue>();
  for (int i = 0; i < 20; ++i) handed_over->try_send(VoiceOutbound::audio(std::string(42668, 'A')));  // 1 s
  handed_over->try_send(VoiceOutbound::text("still there?"));
  auto before = std::make_shared<OutboundQueue>();
  // The route's writer is registered for chat-1, the same id as the context's, so the new
  // connection counts as the one that holds the microphone.
  m_route.set_writer(std::string("chat-1"), before);
  testing::ScopedEnv base("LUMO_API_BASE", fmt::format("http://127.0.0.1:{}", relay.port()));
  ::unsetenv("LUMO_LIVE_WS");
  ConnectionParts parts{neighbours(), *m_connector, m_neighbours, *m_runtime, m_clock, m_log, m_data};
  LinkReport report;
  ConnectionInputs in = inputs(report);
  // The handle makes this a resumed session, which is why no history frame is expected.
  in.resume_handle = "handle-7";
  in.handed_over = handed_over;
  // The inputs are moved in, but report is held by reference and stays readable here.
  ConnectionOutcome outcome = run_voice_connection(parts, std::move(in));
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_EQ(seen->frames.size(), 17u);
  Json setup = Json::parse(seen->frames[0]);
  EXPECT_EQ(setup["setup"]["resumption"], Json({{"handle", "handle-7"}}));
  // The server already has the conversation under the handle, so no first history is announced.
  EXPECT_FALSE(setup["setup"].contains("historyConfig"));
  // The text was queued last and arrives last; it does not count towards the 15 s.
  EXPECT_EQ(seen->frames[16], "still there?");
  std::vector<std::string> lines = m_log.lines();
  auto has = [&](std::string_view part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  EXPECT_TRUE(has("[gemini] chat-1 reopened in "));
  EXPECT_TRUE(has("(15.0 s of speech held)"));
  // 20 s were held and 15 s replayed, which leaves the 5 s named in the log.
  EXPECT_TRUE(has("[gemini] chat-1 dropped 5 s of speech held past 15 s while reopening"));
  ASSERT_FALSE(m_neighbours.events.empty());
  EXPECT_EQ(m_neighbours.events[0].first, "conn");
  EXPECT_EQ(m_neighbours.events[0].second["why"], "resume");
  // The microphone's speech went to the connection, no longer to the queue it had before.
  post_voice_message(m_route, VoiceOutbound::text("to the mic's voice"));
  EXPECT_EQ(before->size(), 0u);
}

// A goAway ends the connection at the first quiet moment, and while the user is still heard, no
// later than 1.5 s before the server's deadline.
TEST_F(VoiceConnectionTest, AGoAwayWaitsForAQuietMoment) {
  struct Case {
    // The two rows differ in whether the user was heard before the goAway, which decides between
    // ending at once and waiting.
    const char* name;
    std::vector<std::string> sends;
    bool heard;
  } cases[] = {
      {"quiet", {R"({"setupComplete":{}})", R"({"goAway":{"timeLeft":"60s"}})"}, false},
      {"speaking",
       {R"({"setupComplete":{}})", R"({"serverContent":{"inputTranscription":{"text":"wait"}}})",
        R"({"goAway":{"timeLeft":"60s"}})"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is compared with this row's frames, so it starts from zero again.
    m_neighbours.parsed = 0;
    Seen* seen = nullptr;
    LoopbackRelay relay([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
      talk(*seen, request, socket, 2, c.sends, std::nullopt);
    });
    seen = &relay.seen();
    testing::ScopedEnv base("LUMO_API_BASE", fmt::format("http://127.0.0.1:{}", relay.port()));
    ::unsetenv("LUMO_LIVE_WS");
    ConnectionParts parts{neighbours(), *m_connector, m_neighbours, *m_runtime, m_clock, m_log, m_data};
    LinkReport report;
    // Lets the test poll for the end without touching outcome, which belongs to the other thread
    // until the join.
    std::atomic<bool> ended{false};
    std::optional<ConnectionOutcome> outcome;
    std::thread run([&] {
      outcome = run_voice_connection(parts, inputs(report));
      ended = true;
    });
    // The clock may move just after the goAway has been read, since the server's 60 s are counted
    // from then.
    ASSERT_TRUE(testing::eventually([&] { return m_neighbours.parsed == static_cast<int>(c.sends.size()); }));
    if (c.heard) {
      // The end is due at 60 - 1.5 = 58.5 s. At 58 s the connection must still be open, and the
      // next 500 ms reach the limit.
      m_clock.advance(std::chrono::milliseconds(58000));
      EXPECT_FALSE(testing::eventually([&] { return ended.load(); }, std::chrono::milliseconds(300)));
      m_clock.advance(std::chrono::milliseconds(500));
    }
    // In the quiet row the clock has not moved at all: the end comes without waiting.
    EXPECT_TRUE(testing::eventually([&] { return ended.load(); }));
    run.join();
    ASSERT_TRUE(outcome);
    // An end after a goAway looks like a normal close to the caller, not like a failure.
    EXPECT_EQ(*outcome, ConnectionEnd{});
  }
}

// The loop's decisions on a quiet connection, as fake time passes: parking, refreshing, the
// reply watchdog and the stop flag.
TEST_F(VoiceConnectionTest, QuietConnectionsParkRefreshOrTimeOut) {
  // The same turnComplete leads to a refresh after 6 s, or with the optimizer off to parking after
  // 61 s. An awaited reply fails after 31 s, just past the writer's 30 s deadline.
  struct Case {
    const char* name;
    std::vector<std::string> sends;  // after the set-up
    std::vector<std::pair<std::string, bool>> settings;
    bool await_reply;
    std::chrono::seconds advance;
    ConnectionOutcome expected;
  } cases[] = {
      {"park", {R"({"setupComplete":{}})"}, {}, false, std::chrono::seconds(61), ConnectionEnd{ConnectionEnd::Kind::Park, {}}},
      {"refresh", {R"({"setupComplete":{}})", R"({"serverContent":{"turnComplete":true}})"}, {}, false,
       std::chrono::seconds(6), ConnectionEnd{ConnectionEnd::Kind::Refresh, {}}},
      {"optimizer off", {R"({"setupComplete":{}})", R"({"serverContent":{"turnComplete":true}})"},
       {{"speech_optimizer", false}}, false, std::chrono::seconds(61), ConnectionEnd{ConnectionEnd::Kind::Park, {}}},
      {"watchdog", {R"({"setupComplete":{}})"}, {}, true, std::chrono::seconds(31),
       std::unexpected(connection_failure(K::NoReply, "no reply in 30 s — reconnecting"))},
      // Without the watchdog an awaited reply keeps the voice from parking; only the stop ends it.
      {"watchdog off", {R"({"setupComplete":{}})"}, {{"voice_watchdog", false}}, true, std::chrono::seconds(120),
       ConnectionEnd{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_neighbours.parsed = 0;
    // The wait for two writes below relies on this count starting at zero.
    m_neighbours.writes = 0;
    // Set together with the clock before the connection's thread starts, because the writer reads
    // both.
    m_neighbours.await_reply = c.await_reply;
    m_neighbours.clock = &m_clock;
    // All rows share this flag, and a row that ends by stopping leaves it set.
    m_stop->store(false);
    for (auto& [key, value] : c.settings) ASSERT_TRUE(m_data.write_config_value(key, value));
    Seen* seen = nullptr;
    LoopbackRelay relay([&](int, auto& request, tcp::socket& socket, beast::flat_buffer&) {
      // No close code is given, so the relay keeps the socket open and the end must be the
      // client's own decision.
      talk(*seen, request, socket, 3, c.sends, std::nullopt);
    });
    seen = &relay.seen();
    testing::ScopedEnv base("LUMO_API_BASE", fmt::format("http://127.0.0.1:{}", relay.port()));
    ::unsetenv("LUMO_LIVE_WS");
    ConnectionParts parts{neighbours(), *m_connector, m_neighbours, *m_runtime, m_clock, m_log, m_data};
    LinkReport report;
    std::optional<ConnectionOutcome> outcome;
    std::atomic<bool> ended{false};
    std::thread run([&] {
      outcome = run_voice_connection(parts, inputs(report, {VoiceOutbound::text("hello")}));
      ended.store(true);
    });
    ASSERT_TRUE(testing::eventually([&] { return m_neighbours.parsed == static_cast<int>(c.sends.size()); }));
    // The queue is live while the connection runs.
    ASSERT_TRUE(testing::eventually([&] {
      // The connection's thread fills and clears this value, so reading it needs the lock.
      std::lock_guard lock(m_context.link().outbound.lock);
      return m_context.link().outbound.value.has_value();
    }));
    if (c.await_reply) {
      // A message sent after the set-up's answer awaits a reply that never comes.
      post_voice_message(m_context.link(), VoiceOutbound::text("are you there"));
      // The two writes are the held text and the message just posted. After the second, the
      // deadline is stored and the clock may jump.
      ASSERT_TRUE(testing::eventually([&] { return m_neighbours.writes == 2; }));
    }
    m_clock.advance(c.advance);
    // Rows whose end comes from the passing of time. An expected Closed marks the row that has to
    // be stopped by hand.
    if (!c.expected || c.expected->kind != ConnectionEnd::Kind::Closed) {
      // The loop runs on its own thread and may take the time it measures from just after the
      // jump: the clock is nudged on until the end comes, never by more than the case's wait.
      std::chrono::seconds nudged{0};
      // Waits 200 ms of real time before each extra second, and gives up after as many extra
      // seconds as the row's own advance.
      while (!testing::eventually([&] { return ended.load(); }, std::chrono::milliseconds(200)) &&
             nudged < c.advance) {
        m_clock.advance(std::chrono::seconds(1));
        nudged += std::chrono::seconds(1);
      }
    } else {
      // Although 120 s have passed, the run must still be going; this shows that nothing but the
      // flag ends it.
      EXPECT_FALSE(testing::eventually([&] { return ended.load(); }, std::chrono::milliseconds(300)));
      m_stop->store(true);
      // The loop sees the flag within one tick.
      m_clock.advance(std::chrono::milliseconds(500));
    }
    run.join();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.expected);
    EXPECT_EQ(seen->frames.size(), 3u);  // set-up, history, the held text
    // The held text goes out after the set-up and the history, so the model gets it with its
    // context in place.
    EXPECT_EQ(seen->frames.back(), "hello");
    // The data folder is shared by the rows. They switch settings off, so writing the opposite
    // value turns them on again for the next row.
    for (auto& [key, value] : c.settings) ASSERT_TRUE(m_data.write_config_value(key, !value));
  }
}

// Makes a self-signed certificate for `name` (an IP address) with openssl; its files in `dir`.
bool make_certificate(const std::filesystem::path& dir, const std::string& name) {
  // The address goes into subjectAltName as an IP entry, which is where a check of an IP address
  // looks. With -nodes the key has no passphrase, so the relay can load it unattended.
  std::string command = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN={0} -addext subjectAltName=IP:{0} "
      "-keyout '{1}/key.pem' -out '{1}/cert.pem' >/dev/null 2>&1",
      name, dir.string());
  // False when openssl is missing or fails; the test asserts this before it goes on to use the
  // files.
  return std::system(command.c_str()) == 0;
}

// A wss relay on loopback with the certificate in `dir`: it completes TLS, then accepts the
// upgrade and closes normally.
class TlsRelay {
 public:
  // Port 0 lets the system pick a free port, which port() then reports. The thread serves a single
  // connection and starts after both files are loaded, so no handshake can meet an unfinished
  // context.
  explicit TlsRelay(const std::filesystem::path& dir)
      : m_tls(asio::ssl::context::tls_server), m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}) {
    m_tls.use_certificate_chain_file((dir / "cert.pem").string());
    m_tls.use_private_key_file((dir / "key.pem").string(), asio::ssl::context::pem);
    m_thread = std::thread([this] {
      // Errors go into this code instead of being thrown, because an exception that leaves a
      // thread ends the program.
      beast::error_code ec;
      tcp::socket socket(m_io);
      m_acceptor.accept(socket, ec);
      if (ec) return;
      websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), m_tls);
      ws.next_layer().handshake(asio::ssl::stream_base::server, ec);
      // A client that rejects the certificate breaks off around here, before any request is read,
      // so authorization stays empty.
      if (ec) return;
      http::request<http::string_body> request;
      beast::flat_buffer buffer;
      // The request is read by hand, and not by the WebSocket stream, so that its header can be
      // kept; accept() then gets it ready-made.
      http::read(ws.next_layer(), buffer, request, ec);
      if (ec) return;
      authorization = std::string(request[http::field::authorization]);
      ws.accept(request, ec);
      beast::flat_buffer frame;
      // Takes the set-up and the history before closing, as the plain relay does in the other
      // tests.
      for (int i = 0; i < 2 && !ec; ++i) ws.read(frame, ec);
      if (!ec) ws.close(websocket::close_code::normal, ec);
      while (!ec) ws.read(frame, ec);
    });
  }
  ~TlsRelay() {
    // Connects once more so that a thread still blocked in accept() returns; without this the join
    // would wait forever if no client had come. If the thread is already past accept(), the extra
    // connection is simply not served.
    beast::error_code ignored;
    tcp::socket wake(m_io);
    wake.connect({asio::ip::make_address("127.0.0.1"), port()}, ignored);
    wake.close(ignored);
    m_thread.join();
  }
  std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
  // Filled from the upgrade request, so it stays empty unless TLS was completed first.
  std::string authorization;

 private:
  // Declared ahead of the acceptor, which is built on it, and destroyed after it.
  asio::io_context m_io;
  asio::ssl::context m_tls;
  tcp::acceptor m_acceptor;
  std::thread m_thread;
};

// The certificate must chain to a trusted authority and name the host connected to.
TEST_F(VoiceConnectionTest, CertificatesAndHostNamesAreVerified) {
  // The first two rows each break one condition: the right address without trust, then trust with
  // another address. Only the third meets both and opens.
  struct Case {
    const char* certificate_for;
    bool trusted;
    bool opens;
  } cases[] = {
      {"127.0.0.1", false, false},
      {"127.0.0.2", true, false},
      {"127.0.0.1", true, true},
  };
  for (const Case& c : cases) {
    // Without this the later rows would get tok-2, and the header checked below would not match.
    m_neighbours.forced.clear();
    testing::TempDir dir;
    ASSERT_TRUE(make_certificate(dir.path(), c.certificate_for));
    std::optional<testing::ScopedEnv> trust;
    // OpenSSL takes its default authorities from this variable, so it has to be set before the
    // connector is made. The self-signed certificate is then its own authority.
    if (c.trusted) trust.emplace("SSL_CERT_FILE", (dir / "cert.pem").string());
    // The fixture's connector was built before the variable was set, so each row makes its own.
    std::unique_ptr<LiveSocketConnector> connector = make_live_socket_connector(*m_runtime, m_clock);
    TlsRelay relay(dir.path());
    // An https base leads to a wss address, so the connection goes through TLS.
    testing::ScopedEnv base("LUMO_API_BASE", fmt::format("https://127.0.0.1:{}", relay.port()));
    ::unsetenv("LUMO_LIVE_WS");
    ConnectionParts parts{neighbours(), *connector, m_neighbours, *m_runtime, m_clock, m_log, m_data};
    LinkReport report;
    ConnectionOutcome outcome = run_voice_connection(
        parts,
        ConnectionInputs{"x", std::make_shared<std::atomic<bool>>(false), m_context, std::nullopt, {}, nullptr, report});
    SCOPED_TRACE(c.certificate_for);
    if (c.opens) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(relay.authorization, "Bearer tok-1");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, K::Connect);
      // Looks for OpenSSL's own words, so that some other failure to connect cannot pass for a
      // rejected certificate.
      EXPECT_NE(outcome.error().message.find("certificate verify failed"), std::string::npos)
          << outcome.error().message;
      // The token must not leave the program before the certificate has been accepted.
      EXPECT_EQ(relay.authorization, "");
    }
  }
}

}  // namespace over_loopback
}  // namespace
}  // namespace lumo::voice::live
