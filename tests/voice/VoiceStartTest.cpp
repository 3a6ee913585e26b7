// Starting and stopping the live voice over the application's voice audio (a sound server without
// devices): which voices open in each mode, their names and instructions, the microphone's voice,
// the per-chat reconciliation, the registry's answers and the refresh of the account's details each
// start asks Lumo's server for. Every voice's connection is a stand-in that takes its queue like a
// real one and stays up until its voice is stopped.
#include "../backend/BackendFixture.h"
#include "CaptureLogger.h"
#include "Eventually.h"
#include "FakeClock.h"
#include "StubVoiceAudio.h"
#include "TempDir.h"
#include "backend/AccountDetails.h"
#include "backend/AnalyticsQueue.h"
#include "base/Runtime.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/Analytics.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "voice/AudioDiagnostics.h"
#include "voice/VoiceAudio.h"
#include "voice/VoiceDevices.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/AudioReports.h"
#include "voice/audio/SileroModel.h"
#include "voice/live/OfflineVoice.h"
#include "voice/VoiceStart.h"
#include "voice/routing/ProjectVocabulary.h"
#include "workspace/GitRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <thread>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;
using lumo::testing::eventually;

// Keeps the broadcasts in the order they came. The mutex is needed because voices broadcast while
// the test's own thread is counting.
class Recorder final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload));
  }
  // Counts all broadcasts of that event since the fixture was built. A test that looks for "one
  // more" has to compare with the total so far, because nothing here resets it.
  std::size_t count(std::string_view event) const {
    std::lock_guard guard(m_mutex);
    return std::count_if(m_events.begin(), m_events.end(), [&](const auto& e) { return e.first == event; });
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

// Answers at once and without using the network, so no test's outcome depends on the machine being
// online.
class NeverReachable final : public BackendReachability {
 public:
  bool check_backend_reachable() override { return false; }
};

// A connection that is up until its voice stops: its queue sits in the voice's link (as a real
// connection's does) and what is posted to it is kept.
class HeldConnector final : public VoiceConnector {
 public:
  // Blocks for the whole life of the voice: it returns when the stop flag is set, and then with a
  // default ConnectionEnd. The link's lock and m_mutex are taken one after the other and never
  // held together, so the two cannot deadlock here.
  ConnectionOutcome run_voice_connection(ConnectionInputs inputs) override {
    auto queue = std::make_shared<OutboundQueue>();
    {
      // The queue goes into the link before the opening is recorded below. A test that has seen
      // the opening through opened() can therefore post straight away and find a queue; in the
      // other order its post could come too early.
      std::lock_guard guard(inputs.context.link().outbound.lock);
      inputs.context.link().outbound.value = queue;
    }
    {
      std::lock_guard guard(m_mutex);
      opened.push_back({inputs.context.key, inputs.context.voice_name, inputs.system_instruction});
    }
    while (!inputs.stop->load()) {
      // Waits at most 20 ms of real time, whatever clock the fixture runs on, so a stop is noticed
      // soon even when nothing is posted. An item still queued when the stop is seen is not
      // recorded.
      if (auto item = queue->recv_until(base::Clock::system(), base::Clock::system().mono_now() + std::chrono::milliseconds(20))) {
        std::lock_guard guard(m_mutex);
        posted.push_back({inputs.context.key, item->payload});
      }
    }
    // Takes the queue out of the link again, so a later post to this link does not land in a queue
    // that nobody reads.
    std::lock_guard guard(inputs.context.link().outbound.lock);
    inputs.context.link().outbound.value.reset();
    return ConnectionEnd{};
  }
  struct Opened {
    std::string key, voice, instruction;
  };
  // Returns a copy, so a test can index or iterate it while further voices open. It lists openings
  // of the whole test, including voices closed since; open_keys() tells which are open now.
  std::vector<Opened> opens() {
    std::lock_guard guard(m_mutex);
    return opened;
  }
  // Pairs of the voice's key and the payload it was sent, in the order they were taken from the
  // queues.
  std::vector<std::pair<std::string, std::string>> posts() {
    std::lock_guard guard(m_mutex);
    return posted;
  }

 private:
  std::mutex m_mutex;
  std::vector<Opened> opened;
  std::vector<std::pair<std::string, std::string>> posted;
};

// Wires a whole LiveVoiceSession from real parts, a stub audio layer and small test doubles.
// Members refer to the ones declared above them, so their order is the order of construction and
// must be kept: data needs home, clock and log, registry needs session, and live needs nearly
// everything and so comes last.
class VoiceStartTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so DataFolder gets the home path before
  // ".lumo" exists in it. Both folders are in place before a test writes settings or saves a chat.
  explicit VoiceStartTest(base::Clock& clock = base::Clock::system()) : clock(clock) {
    std::filesystem::create_directories(home.path() / ".lumo");
    std::filesystem::create_directories(project);
  }
  // A held connection leaves its loop only when its stop flag is set, so the voices are stopped
  // here too, for tests that end early on a failed ASSERT. For a test that has already stopped
  // them this second stop changes nothing.
  ~VoiceStartTest() override { live.stop_voice_session(); }

  // Replaces the whole file, so keys from an earlier call are gone: writing just vocab_lookup also
  // ends voice_router. The stream is a temporary that closes at the end of the statement, so the
  // text is on disk before the next read_settings.
  void write_config(const Json& config) {
    std::ofstream(home.path() / ".lumo/config.json") << config.dump();
  }
  // Saves a chat in the fixture's project. A larger "updated" means more recently changed, which
  // decides who gets a voice. Leaving out the voice means that the chat has no saved name yet and
  // is given one when its voice opens.
  void add_chat(const std::string& id, std::uint64_t updated, std::string harness = "claude",
                std::optional<std::string> voice = std::nullopt) {
    records::Session chat;
    chat.id = id;
    chat.folder = project;
    chat.harness = std::move(harness);
    chat.title = "Chat " + id;
    chat.updated = updated;
    chat.voice = std::move(voice);
    store::save_session(data, project, chat);
  }
  std::vector<std::string> open_keys() { return registry.voice_connections_snapshot(); }
  // Waits until at least n connections have been opened in the whole test, not n at the same time.
  // After a first voice was stopped, the next start therefore waits for opened(2).
  bool opened(std::size_t n) {
    return eventually([&] { return connector.opens().size() >= n; });
  }

  lumo::testing::TempDir home;
  std::string project = (home.path() / "proj").string();
  lumo::testing::CaptureLogger log;
  // A reference, so a derived fixture can put a fake clock under all the parts. It has to be
  // declared before the members that are handed it.
  base::Clock& clock;
  platform::DataFolder data{home.path(), clock, log};
  Recorder events;
  lumo::testing::StubVoiceAudio audio{data, events, clock, log};
  // Shortcuts to parts that the stub audio owns, so the session below and the tests look at the
  // same queue and devices.
  backend::AnalyticsQueue& analytics = audio.analytics;
  VoiceDevices& devices = audio.devices;
  VoiceAudio& voice_audio = audio.voice_audio;
  GeminiSession session;
  VoiceRegistry registry{session};
  OfflineVoice offline{{events, analytics, clock, log}};
  NetworkChangeSignal network{clock, log, offline};
  NeverReachable reachability;
  HeldConnector connector;
  std::optional<std::string> active_chat;
  // Goes up by one per start_floor call. The tests use it to tell a real start, which adds one,
  // from a repeated start while the voice already runs, which adds none.
  int floors = 0;
  // What a start's refresh of the account's details does; none: nothing.
  std::function<void()> fetch_me;
  // Counts the floors started; signed in; the account refresh and the active chat are the test's.
  struct Sides final : VoiceRecords, VoiceFloorSide, VoiceHost {
    // One object plays three roles of the session, so it is passed below as records, floor and
    // host. It keeps a reference to the fixture, which lets a test change the active chat or the
    // refresh at any moment.
    explicit Sides(VoiceStartTest& test) : test(test) {}
    void report_voice_conn(const Json&) override {}
    void note_sent_client_text(const VoiceContext&, const VoiceOutbound&) override {}
    void start_floor(const VoiceHandles&) override { ++test.floors; }
    void drop_pending_relays() override {}
    bool signed_in() override { return true; }
    void refresh_account() override {
      // Calling an empty std::function throws, hence the check: most tests leave fetch_me unset.
      if (test.fetch_me) test.fetch_me();
    }
    std::optional<std::string> active_chat_id() override { return test.active_chat; }
    VoiceStartTest& test;
  } sides{*this};
  workspace::GitRunner git{clock, log};
  routing::ProjectVocabulary vocabulary{{git, clock, log}};
  LiveVoiceSession live{LiveVoiceParts{.session = session,
                                       .registry = registry,
                                       .audio = voice_audio,
                                       .data = data,
                                       .events = events,
                                       .analytics = analytics,
                                       .offline = offline,
                                       .reachability = reachability,
                                       .network = network,
                                       .connector = connector,
                                       .records = sides,
                                       .floor = sides,
                                       .host = sides,
                                       .clock = clock,
                                       .log = log,
                                       .vocabulary = &vocabulary}};
};

// Calls that need a running voice have to do nothing when there is none, while the attachment
// lists work without one.
TEST_F(VoiceStartTest, WithNothingRunningTheRegistryAnswersNoneAndDropsPosts) {
  EXPECT_FALSE(registry.voice_running());
  EXPECT_EQ(registry.current_voice_chat(), std::nullopt);
  EXPECT_EQ(registry.voice_active_chat(), std::nullopt);
  EXPECT_TRUE(open_keys().empty());
  // Neither moving the microphone, posting with or without a key, nor opening a chat's voice may
  // start anything: without a running session the list of open keys stays empty.
  registry.switch_mic_to_chat("a");
  registry.post_to_voice(std::nullopt, VoiceOutbound::text("hello"));
  registry.post_to_voice(std::string("a"), VoiceOutbound::text("hello"));
  live.open_chat_voice("a", project, std::string("a"));
  EXPECT_TRUE(open_keys().empty());

  // Adding returns the whole list so far, with repeats dropped and the first position kept: a, b,
  // a gives a, b, and then b, c gives a, b, c. Taking hands over the list and leaves it empty.
  EXPECT_EQ(registry.add_voice_attachment({"a", "b", "a"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(registry.add_voice_attachment({"b", "c"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(registry.take_voice_attachments().size(), 3u);
  EXPECT_TRUE(registry.take_voice_attachments().empty());
  // Setting replaces a chat's own list. Entries are compared and kept as given, so " x" keeps its
  // space and its repeat goes, while empty or blank entries are dropped, which here leaves
  // nothing.
  registry.set_chat_voice_attachments("s", {" x", " x", "y"});
  EXPECT_EQ(registry.voice_attachments_of("s"), (std::vector<std::string>{" x", "y"}));
  registry.set_chat_voice_attachments("s", {"", "  "});
  EXPECT_TRUE(registry.voice_attachments_of("s").empty());
  // Stopping while nothing runs tells nobody anything.
  live.stop_voice_session();
  EXPECT_EQ(events.count("lumo://voice-turn"), 0u);
}

// In this mode one connection with the key "router" serves all projects, so a repeated start must
// not open a second one but tell the first about the project.
TEST_F(VoiceStartTest, TheCrossChatVoiceOpensOnceHoldsTheMicrophoneAndHearsOfEachProjectOpened) {
  write_config({{"voice_router", true}});
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  ASSERT_TRUE(opened(1));
  EXPECT_EQ(open_keys(), (std::vector<std::string>{"router"}));
  EXPECT_EQ(connector.opens()[0].voice, "Kore");
  EXPECT_NE(connector.opens()[0].instruction.find("one voice for all projects and sessions"), std::string::npos);
  // The two answers differ here: the voice chat is the voice's key, "router", while the active
  // chat is the folder of the project it was started for.
  EXPECT_EQ(registry.current_voice_chat(), "router");
  EXPECT_EQ(registry.voice_active_chat(), project);
  EXPECT_EQ(floors, 1);

  // The voice already runs in the same mode, so this start adds neither a connection nor a floor.
  // What it does add is the note about the project, taken from the queue on the connection's side
  // and so waited for.
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  EXPECT_TRUE(eventually([&] { return connector.posts().size() >= 1; }));
  EXPECT_EQ(connector.opens().size(), 1u);
  EXPECT_EQ(floors, 1);
  const Json note = Json::parse(connector.posts()[0].second);
  EXPECT_EQ(note["clientContent"]["turns"][0]["parts"][0]["text"],
            "(Project context for your awareness — do not respond to this message.) The user just opened the "
            "project \"proj\".");
  // An incomplete turn adds context without asking the model for a reply, in keeping with the
  // wording of the note.
  EXPECT_EQ(note["clientContent"]["turnComplete"], false);

  // Typed text goes to the voice that holds the microphone.
  registry.post_to_voice(std::nullopt, VoiceOutbound::text("typed"));
  // Searches all posts instead of taking the last one, so other messages posted around the same
  // time do not matter.
  EXPECT_TRUE(eventually([&] {
    auto posts = connector.posts();
    return std::any_of(posts.begin(), posts.end(), [](const auto& p) { return p.second == "typed"; });
  }));

  live.stop_voice_session();
  EXPECT_FALSE(registry.voice_running());
  EXPECT_TRUE(open_keys().empty());
  // One voice-turn event goes out for the stop of a running session, and it is there by the time
  // the stop returns. The voice-state event below comes from the voice itself and may be later, so
  // it is waited for.
  EXPECT_EQ(events.count("lumo://voice-turn"), 1u);
  // The voice's lifecycle ended: "idle" once it noticed its stop.
  EXPECT_TRUE(eventually([&] { return events.count("lumo://voice-state") >= 1; }));
  // With nothing running any more the stop is silent: the count stays at 1.
  live.stop_voice_session();
  EXPECT_EQ(events.count("lumo://voice-turn"), 1u);
}

// Uses a real client against a fake server whose /v1/me answer is held, which shows both that the
// request is sent and that the start does not depend on its answer.
TEST_F(VoiceStartTest, EachStartAsksTheServerForTheAccountsDetailsOnceWithoutWaitingForTheAnswer) {
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  lumo::testing::MemoryVaultStore vault_store;
  platform::Vault vault{vault_store, home.path() / "vault", base::Clock::system(), log};
  backend::RecordingApp backend_app;
  backend::FakeBackend fake;
  // The details are held back until the test lets them go: a start that waited for them would
  // return only after the request's 20 s time-out.
  const Json routes{{"POST /v1/auth/refresh",
                     Json::array({Json{{"json",
                                        {{"refresh_token", "rt-1"},
                                         {"access_token", "at-1"},
                                         {"expires_in", 3600},
                                         {"user", {{"email", "a@b.c"}}}}}}})},
                    {"GET /v1/me", Json::array({Json{{"hold", "me"}, {"json", {{"email", "a@b.c"}}}}})}};
  // The scenario has to be on disk before the fake server starts, because start() is given its
  // path.
  lumo::testing::write_text(home.path() / "scenario.json", Json{{"routes", routes}}.dump());
  ASSERT_TRUE(fake.start(home.path() / "scenario.json")) << fake.error;
  auto made = backend::Backend::create(backend_app, backend_app, runtime, base::Clock::system(), log, vault, data,
                                       backend::BackendOptions{.api_base = fake.base(), .app_version = "0.4.178",
                                                               .platform = "linux"});
  ASSERT_TRUE(made.has_value()) << made.error().message();
  std::unique_ptr<backend::Backend> client = std::move(*made);
  // Signs the client in through its stored refresh token. The scenario's refresh route answers
  // with an access token for the requests that follow.
  ASSERT_TRUE(vault.vault_set(backend::kRefreshTokenName, "rt-0").has_value());
  fetch_me = [&client] { backend::fetch_me(*client); };

  write_config({{"voice_router", true}});
  const auto before = std::chrono::steady_clock::now();
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  // The limit of 10 s lies well under the 20 s time-out, so a start that waited for the held
  // answer fails here, while a slow machine still has room.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  ASSERT_TRUE(opened(1));
  // Waits for the request to arrive, not for its answer, which is still held at this point.
  ASSERT_TRUE(fake.wait_for_requests("GET", "/v1/me", 1));
  // A second start, with the first answer still held, asks again.
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  ASSERT_TRUE(fake.wait_for_requests("GET", "/v1/me", 2));
  // Two starts give two requests, yet just one connection: asking for the details is done on each
  // start, even one that finds the voice already running.
  EXPECT_EQ(fake.requests_to("GET", "/v1/me").size(), 2u);
  EXPECT_EQ(connector.opens().size(), 1u);

  fake.release("me");
  // The function holds a reference to the local client, which is gone before the fixture's
  // destructor stops the voice once more. Clearing it here leaves nothing that could call into the
  // destroyed client.
  fetch_me = nullptr;
  live.stop_voice_session();
  // The exchange still under way ends here, and the runtime's work for it (its failure's error-log
  // line) finishes before the client goes.
  client->http().close();
  runtime.shutdown();
}

// A voice period is a pair of start and stop. Calls that repeat the state already reached are
// ignored, so the counts stay right when several places report the same change.
TEST_F(VoiceStartTest, AVoiceStartIsRecordedOnceWithItsSettingsAndDevicesUntilItStops) {
  // The string "yes" for vocab_lookup is reported as vocab on, and the list of languages is
  // reported just as being set, without naming them.
  write_config({{"voice_mega", true}, {"voice_languages", Json::array({"de"})}, {"vocab_lookup", "yes"}});
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& event : analytics.queued()) out.push_back(event.name);
    return out;
  };
  live.track_voice_start(platform::read_settings(data), Json{{"echo_cancel", true}, {"echo_mode", "system"}});
  // Differs in echo_cancel on purpose: the period is already on, so the first call's details must
  // be the ones that stay.
  live.track_voice_start(platform::read_settings(data), Json{{"echo_cancel", false}});
  ASSERT_EQ(names(), (std::vector<std::string>{"voice_start"}));
  // Json is ordered_json, which compares the order of the keys too, so this also fixes the order
  // in which the settings and then the device details are written.
  EXPECT_EQ(Json::parse(analytics.queued()[0].props),
            (Json{{"mode", "mega"},
                  {"languages_set", true},
                  {"vocab", true},
                  {"process_transcript", false},
                  {"review_before_send", false},
                  {"echo_cancel", true},
                  {"echo_mode", "system"}}));
  live.track_voice_stop("user");
  live.track_voice_stop("user");
  // The stop closed the period, so the same call that was ignored above is recorded again.
  live.track_voice_start(platform::read_settings(data), Json::object());
  EXPECT_EQ(names(), (std::vector<std::string>{"voice_start", "voice_stop", "voice_start"}));
}

// The voice's period on a fake clock: it comes before the fixture, which runs on it.
struct FakeVoiceClock {
  lumo::testing::FakeClock fake;
};

// Base classes are built in the order listed, so the fake clock exists before VoiceStartTest
// stores a reference to it and hands it to its members. As a member of this class it would be
// built after them, too late.
class VoicePeriodTest : private FakeVoiceClock, public VoiceStartTest {
 protected:
  VoicePeriodTest() : VoiceStartTest(fake) {}

  // Each queued record as (name, its "ctx_vsession" or "" without one).
  std::vector<std::pair<std::string, std::string>> sessions() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& text : analytics.records()) {
      const Json record = Json::parse(text);
      const Json& props = record["props"];
      out.emplace_back(record["name"].get<std::string>(),
                       props.contains("ctx_vsession") ? props["ctx_vsession"].get<std::string>() : "");
    }
    return out;
  }
  void advance(std::chrono::milliseconds step) { fake.advance(step); }
};

// Ties together what happened during one voice period: an event in between, such as "mute", gets
// the period's id, and the same event after the stop gets none.
TEST_F(VoicePeriodTest, OnePeriodCarriesOneSessionIdFromItsStartThroughItsStopAndNoFurther) {
  live.track_voice_start(platform::read_settings(data), Json::object());
  advance(std::chrono::milliseconds(30'000));
  // A second start while the voice is on changes nothing: neither the id nor the start time.
  live.track_voice_start(platform::read_settings(data), Json::object());
  analytics.track_event("mute", Json{{"on", true}});
  advance(std::chrono::milliseconds(29'900));
  // The first stop ends the period and its reason is the one recorded; the "user" stop after it
  // finds nothing to end.
  live.track_voice_stop("signed_out");
  live.track_voice_stop("user");
  analytics.track_event("mute", Json{{"on", false}});
  live.track_voice_start(platform::read_settings(data), Json::object());

  const auto recorded = sessions();
  // Seven calls, five records: the repeated start and the repeated stop leave none. ASSERT,
  // because the lines below index up to 4.
  ASSERT_EQ(recorded.size(), 5u);
  // The id itself, as made: a version 4 UUID, whatever letter or digit it starts with.
  const std::string id = recorded[0].second;
  EXPECT_EQ(id.size(), 36u);
  // In a UUID's text the first two groups and their hyphens take positions 0 to 13, so position 14
  // holds the version digit.
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(recorded[0].first, "voice_start");
  EXPECT_EQ(recorded[1], (std::pair<std::string, std::string>{"mute", id}));
  EXPECT_EQ(recorded[2], (std::pair<std::string, std::string>{"voice_stop", id}));
  EXPECT_EQ(recorded[3], (std::pair<std::string, std::string>{"mute", ""}));
  EXPECT_EQ(recorded[4].first, "voice_start");
  EXPECT_EQ(recorded[4].second.size(), 36u);
  EXPECT_NE(recorded[4].second, id);
  // 59.9 seconds on: whole seconds, rounded down.
  EXPECT_EQ(Json::parse(analytics.queued()[2].props),
            (Json{{"reason", "signed_out"}, {"secs", 59}, {"mode", "session"}}));
}

// Covers who gets a voice and what it is called. Chats c0 to c4 have the times 1000 to 1004, while
// "codex" is by far the oldest with 10, so it can only get its place by being the active chat.
TEST_F(VoiceStartTest, PerChatVoicesGoToTheActiveAndMostRecentChatsWithRotatedNamesSavedOnTheChat) {
  for (int i = 0; i < 5; ++i) add_chat("c" + std::to_string(i), 1000 + i);
  add_chat("codex", 10, "codex", "Puck");
  active_chat = "codex";
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  // The active chat and the three most recently changed ones.
  EXPECT_EQ(open_keys(), (std::vector<std::string>{"codex", "c4", "c3"}));
  ASSERT_TRUE(opened(3));
  EXPECT_EQ(registry.current_voice_chat(), "codex");
  auto opens = connector.opens();
  std::map<std::string, HeldConnector::Opened> by_key;
  // Looked up by key, because the connections may open in a different order from the one in which
  // the chats were chosen.
  for (auto& o : opens) by_key[o.key] = o;
  // A saved valid name is kept; the others rotate from position 4, skipping names in use.
  EXPECT_EQ(by_key["codex"].voice, "Puck");
  EXPECT_EQ(by_key["c4"].voice, "Zephyr");
  // The name is written to the chat itself, so the chat keeps the same voice the next time.
  EXPECT_EQ(store::load_session(data, project, "c4")->voice, "Zephyr");
  EXPECT_EQ(platform::read_settings(data).voice_next, 6u);  // c3 took position 5 after c4's 4
  EXPECT_EQ(by_key["c3"].voice, "Achird");
  EXPECT_NE(by_key["codex"].instruction.find("This chat's agent is Codex, not Claude."), std::string::npos);
  EXPECT_NE(by_key["codex"].instruction.find("workspace \"root\", chat \"Chat codex\", agent Codex."), std::string::npos);
  EXPECT_NE(by_key["c4"].instruction.find("This chat's agent is Claude Code.\n\n"), std::string::npos);

  // Switching to the cross-chat mode: the next start stops everything and keeps only "router".
  write_config({{"voice_router", true}});
  // Unlike a repeated start in the same mode, a start after a change of mode is a full one: the
  // three chat voices go, and the floor is started a second time.
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  EXPECT_EQ(open_keys(), (std::vector<std::string>{"router"}));
  EXPECT_EQ(floors, 2);
}

// With both settings on there is still one connection, under the key "router". What the mega mode
// adds here is the session line in the voice log.
TEST_F(VoiceStartTest, TheOneVoiceInTheMegaModeStartsANewSessionInTheVoiceLogAndTellsTheWindows) {
  write_config({{"voice_router", true}, {"voice_mega", true}});
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  ASSERT_EQ(open_keys(), (std::vector<std::string>{"router"}));
  // Checked without waiting, so the log entry and its event must be finished before
  // start_chat_voice returns.
  EXPECT_EQ(events.count("lumo://voice-log"), 1u);
  const std::vector<std::string> days = lumo::testing::list_names(home.path() / ".lumo" / "voice");
  ASSERT_EQ(days.size(), 1u);
  EXPECT_NE(lumo::testing::read_text(home.path() / ".lumo" / "voice" / days[0]).find(R"("role":"session","text":"New voice session")"),
            std::string::npos);
  live.stop_voice_session();
}

// Reconciling matches the open voices to the chats that need one now. The test arranges a reason
// to stay, a reason to open and a loss of priority, and then makes a single call.
TEST_F(VoiceStartTest, ReconcilingKeepsBusyVoicesOpensChatsWithNewsAndClosesTheRest) {
  add_chat("a", 3);
  add_chat("b", 2);
  add_chat("c", 1);
  active_chat = "a";
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  EXPECT_EQ(open_keys(), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(opened(3));

  // "c" waits for a tool call's answer; news waits for a chat of another project, and for the
  // cross-chat voice (which opens nothing).
  std::shared_ptr<VoiceCells> c_cells;
  {
    std::lock_guard guard(session.voices.lock);
    for (auto& entry : session.voices.value)
      if (entry.context.key == "c") c_cells = entry.context.cells;
  }
  {
    std::lock_guard guard(c_cells->tool_calls.lock);
    // An unanswered call makes the voice busy. It carries the generation the cells hold at this
    // moment, so it belongs to the present connection.
    c_cells->tool_calls.value.push_back({"call-1", c_cells->socket_generation.load(), std::nullopt});
  }
  const std::string other = (home.path() / "other").string();
  std::filesystem::create_directories(other);
  records::Session far;
  far.id = "far";
  far.folder = other;
  far.harness = "claude";
  store::save_session(data, other, far);
  // The relay below names its chat by key alone and "far" lives in another folder, so that folder
  // is listed among the recent projects.
  write_config({{"recent_projects", Json::array({Json{{"folder", project}}, Json{{"folder", other}}})}});
  {
    std::lock_guard guard(session.pending_relays.lock);
    session.pending_relays.value.push_back(PendingRelay{.key = "far", .text = "done"});
    session.pending_relays.value.push_back(PendingRelay{.key = "router", .text = "done"});
  }
  // With no active chat, "a" loses what held its place and competes by its time alone.
  active_chat.reset();
  add_chat("d", 9);  // newest, idle: no room for it
  live.reconcile_voices();
  // The three places go to "c", which is busy, to "far", which has news, and to "d", the newest
  // with 9. That leaves none for "a" (3) and "b" (2), and the relay for "router" opens nothing.
  EXPECT_EQ(open_keys(), (std::vector<std::string>{"c", "far", "d"}));
  auto opens = connector.opens();
  // Counts all openings so far: the first three plus "far" and "d". "c" was kept, not opened
  // again.
  ASSERT_TRUE(opened(5));
  // The closed voices' lifecycles end.
  EXPECT_TRUE(eventually([&] { return events.count("lumo://voice-state") >= 2; }));
}

}  // namespace
}  // namespace lumo::voice::live

namespace lumo::voice::live {
namespace {

// Follows the project names into the voice's instructions in three cases: a stored vocabulary, a
// folder without one, and the look-up turned off.
TEST_F(VoiceStartTest, AVoicesSetUpBuildsTheVocabularyAndNamesTheRecentlyChangedFiles) {
  add_chat("c1", 1000);
  active_chat = "c1";
  // A turn of the chat changed two files before the voice opened.
  vocabulary.store_project_vocabulary(project, {"src/a.py", "b.ts"});
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  ASSERT_TRUE(opened(1));
  // The files are named in the reverse of the order they were stored in. The chat had no saved
  // voice, so it gets the first name of the rotation, Zephyr.
  EXPECT_NE(connector.opens()[0].instruction.find(
                "Your voice is Zephyr.\n\nProject names: the workspace is \"root\"; recently "
                "changed files: b.ts, src/a.py. Speech mangles code names"),
            std::string::npos)
      << connector.opens()[0].instruction;
  live.stop_voice_session();

  // The cross-chat voice names the project; a folder without a vocabulary gets one built.
  const std::string other = (home.path() / "other").string();
  std::filesystem::create_directories(other);
  write_config({{"voice_router", true}});
  live.start_chat_voice(other, std::nullopt, platform::read_settings(data));
  ASSERT_TRUE(opened(2));
  // The full stop right after the name shows that the part about changed files is left out
  // altogether when there are none.
  EXPECT_NE(connector.opens()[1].instruction.find("Project names: the workspace is \"other\". Speech"),
            std::string::npos);
  // The start does not wait for the vocabulary to be built, so its log line is polled for. The
  // folder is empty, hence 0 files.
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> lines = log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with("[vocab] " + other + ": 0 files"); });
  }));
  live.stop_voice_session();

  // With vocab_lookup off, no names.
  write_config({{"vocab_lookup", false}});
  live.start_chat_voice(project, std::nullopt, platform::read_settings(data));
  ASSERT_TRUE(opened(3));
  EXPECT_EQ(connector.opens()[2].instruction.find("Project names"), std::string::npos);
}

}  // namespace
}  // namespace lumo::voice::live
