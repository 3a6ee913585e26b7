// The analytics queue against the fake server: batches and their answers, the token, the start's
// records, quitting with a server that does not answer, and turning analytics off.
#include "BackendFixture.h"
#include "Eventually.h"
#include "backend/AnalyticsQueue.h"
#include "backend/AnalyticsSender.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumo::backend {
namespace {

using Json = nlohmann::ordered_json;

// Keeps every batch, counting them.
class KeepingSender final : public AnalyticsSender {
 public:
  // Keep makes the queue take the batch back, so with this sender nothing leaves for good and a
  // test can look at the whole queue after a send.
  SendOutcome send(std::string) override {
    ++sends;
    return SendOutcome::Keep;
  }
  // Atomic because a send runs off the test's thread while the test polls the count.
  std::atomic<int> sends{0};
};

// Puts a BackendAnalyticsSender between the queue and the fake server and lets tests look at both
// ends: queued records here, received bodies there. Tests wait for the request first and then for
// the queue's size, because the server sees a batch before the queue has dealt with the answer.
class AnalyticsUploadTest : public BackendFixture {
 protected:
  void TearDown() override {
    // The queue's work ends before the client and the runtime it uses.
    if (backend) backend->http().close();
    queue.reset();
    BackendFixture::TearDown();
  }

  // The fake answers POST /v1/events with these replies in turn (the last repeats).
  void serve_events(const Json& replies, bool signed_in = false) {
    // The refresh route matters to the signed-in case: its access token, at-SECRET-9, is the one
    // the batches must carry.
    start_inline(Json{{"routes",
                       {{"POST /v1/events", replies},
                        {"POST /v1/auth/refresh",
                         Json::array({Json{{"json", {{"refresh_token", "rt-SECRET-2"}, {"access_token", "at-SECRET-9"},
                                                     {"expires_in", 3600}, {"session_id", "s-1"},
                                                     {"user", {{"email", "ada@example.com"}, {"provider", "github"}, {"id", "u-1"}}}}}}})}}}},
                 signed_in);
    open_queue();
  }
  void open_queue() {
    // The old queue goes before its sender is replaced, since its work may still be using that
    // sender. The new queue is not started yet, which leaves a test time to write the queue file.
    queue.reset();
    sender = std::make_unique<BackendAnalyticsSender>(*backend);
    queue = std::make_unique<AnalyticsQueue>(data, *sender);
  }
  void start_queue() { queue->start_analytics(AnalyticsStart{runtime, "0.4.178", false}); }
  // The start records "app_started" on a blocking job, once the devices were asked: true once it
  // is queued or went with a batch.
  bool app_started_recorded() const {
    // For a moment a batch under way may be in neither place, which gives false, so callers that
    // wait for the event poll this.
    for (const AnalyticsEvent& event : queue->queued())
      if (event.name == "app_started") return true;
    for (const Json& body : batches())
      for (const Json& event : body["events"])
        if (event["name"] == "app_started") return true;
    return false;
  }

  // `count` records of an earlier run, numbered by "ms", in the queue file for the next start.
  void preload(std::size_t count, std::size_t from = 0) {
    // Replaces the whole file. preload(599, 1), for instance, writes the records with ms 1 to 599.
    std::string lines;
    for (std::size_t i = from; i < from + count; ++i)
      lines += Json{{"id", std::to_string(i)}, {"name", "title"}, {"at", 1}, {"props", {{"ok", true}, {"ms", i}}}}.dump() + "\n";
    testing::write_text(queue_file(), lines);
  }
  // `count` events, numbered by "ms".
  void record(std::size_t count, std::size_t from = 0) {
    for (std::size_t i = from; i < from + count; ++i) queue->track_event("title", Json{{"ok", true}, {"ms", i}});
  }
  // The batches the fake got: each one's body.
  std::vector<Json> batches() const {
    std::vector<Json> out;
    for (const auto& request : fake.requests_to("POST", "/v1/events")) out.push_back(Json::parse(request["body"].get<std::string>()));
    return out;
  }
  static std::vector<std::size_t> sizes(const std::vector<Json>& bodies) {
    std::vector<std::size_t> out;
    for (const Json& body : bodies) out.push_back(body["events"].size());
    return out;
  }
  // The "ms" of the queued "title" records, in order.
  std::vector<std::int64_t> queued_numbers() const {
    // app_started and other events without an "ms" are skipped, so an index into this list is not
    // an index into queued().
    std::vector<std::int64_t> out;
    for (const AnalyticsEvent& event : queue->queued())
      if (event.name == "title") out.push_back(Json::parse(event.props)["ms"].get<std::int64_t>());
    return out;
  }
  std::filesystem::path queue_file() const { return home.path() / ".lumo" / "analytics-queue.jsonl"; }

  // Declared before queue, and so destroyed after it.
  std::unique_ptr<BackendAnalyticsSender> sender;
  std::unique_ptr<AnalyticsQueue> queue;
};

// 1199 loaded records and app_started make 1200, sent as 500, 500 and 200. The last batch begins
// at ms 1000, so its index 198 is 1198 and app_started follows at 199. The first and the last
// batch carry the same session, because it belongs to the run and not to the batch.
TEST_F(AnalyticsUploadTest, ARunSendsTheQueueInBatchesOf500WithTheInstallAndTheRun) {
  serve_events(Json::array({Json{{"status", 202}}}));
  queue->send_analytics();  // not started: nothing goes
  EXPECT_TRUE(batches().empty());
  preload(1199);
  start_queue();  // app_started follows the loaded records and starts a send
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/events", 3));
  ASSERT_TRUE(lumo::testing::eventually([&] { return queue->queued().empty(); }));
  // send_analytics returns when its sending is done, so batches() can be read right after it. With
  // an empty queue it posts nothing and the count stays at three.
  queue->send_analytics();  // nothing left
  const std::vector<Json> bodies = batches();
  EXPECT_EQ(sizes(bodies), (std::vector<std::size_t>{500, 500, 200}));
  EXPECT_TRUE(queue->queued().empty());

  const Json config = data.read_config();
  const Json& body = bodies.front();
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"install", "session", "app", "events"}));
  EXPECT_EQ(body["install"], config["install_id"]);
  EXPECT_EQ(body["session"].get<std::string>().size(), 36u);
  EXPECT_EQ(body["session"], bodies.back()["session"]);
  EXPECT_EQ(body["app"]["version"], "0.4.178");
  EXPECT_EQ(body["app"]["arch"], "x86_64");
  EXPECT_EQ(body["app"]["build"], "release");
  EXPECT_EQ(body["app"]["platform"], "linux");
  EXPECT_FALSE(body["app"]["os"].get<std::string>().empty());
  EXPECT_EQ(body["events"][0]["props"]["ms"], 0);
  EXPECT_EQ(bodies.back()["events"][198]["props"]["ms"], 1198);
  EXPECT_EQ(bodies.back()["events"].back()["name"], "app_started");
  // Not signed in: no token goes with the batches.
  for (const auto& request : fake.requests_to("POST", "/v1/events"))
    EXPECT_FALSE(request["headers"].contains("Authorization")) << request["headers"].dump();
}

// A kept batch ends the run, so one request is seen and all 700 records remain. A dropped one does
// not: the remaining 200 go out in a second request and the queue ends up empty.
TEST_F(AnalyticsUploadTest, EachAnswerKeepsOrDropsItsBatch) {
  struct Case {
    int status;
    bool kept;
  } cases[] = {{503, true}, {429, true}, {500, true}, {302, true}, {400, false}, {413, false}, {401, false}};
  // Each case's first batch gets its status; a dropped one lets the run go on to the second.
  Json replies = Json::array();
  // The four kept cases take one reply and the three dropped ones take two, ten in all. The list
  // has to match the requests exactly, or a later case would be answered with another case's
  // status.
  for (const Case& c : cases) {
    replies.push_back(Json{{"status", c.status}});
    if (!c.kept) replies.push_back(Json{{"status", 200}});
  }
  serve_events(replies);
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    open_queue();
    // Rewrites the file, so the case starts from 699 records whatever the case before it left.
    preload(699);
    start_queue();  // app_started, the 700th record, starts the send
    ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/events", seen + (c.kept ? 1 : 2)));
    ASSERT_TRUE(lumo::testing::eventually([&] { return queue->queued().size() == (c.kept ? 700u : 0u); }));
    queue.reset();  // the run is over
    const std::vector<std::size_t> all = sizes(batches());
    // The fake remembers the requests of the whole test, so this case's batches are those after
    // the first `seen`.
    const std::vector<std::size_t> sent(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    const std::vector<std::size_t> want = c.kept ? std::vector<std::size_t>{500} : std::vector<std::size_t>{500, 200};
    EXPECT_EQ(sent, want);
  }
}

TEST_F(AnalyticsUploadTest, AKeptBatchGoesBackBeforeWhatWasRecordedMeanwhileAndGoesFirstNextTime) {
  // The held reply keeps the first request open until it is released, which gives the test time to
  // record while that batch is away.
  serve_events(Json::array({Json{{"status", 503}, {"hold", "first"}}, Json{{"status", 200}}}));
  preload(599, 1);
  start_queue();  // the 600th record starts a send
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/events", 1));
  record(3, 1000);  // while the batch is away
  fake.release("first");
  ASSERT_TRUE(lumo::testing::eventually([&] { return queue->queued().size() == 603; }));
  std::vector<std::int64_t> numbers = queued_numbers();
  // 599 loaded and 3 recorded titles make 602; app_started is the 603rd record and has no number.
  ASSERT_EQ(numbers.size(), 602u);
  EXPECT_EQ(numbers.front(), 1);
  EXPECT_EQ(numbers[499], 500);  // the kept batch: 1 to 500
  EXPECT_EQ(numbers[500], 501);
  EXPECT_EQ(numbers.back(), 1002);
  queue->send_analytics();
  const std::vector<Json> bodies = batches();
  ASSERT_EQ(sizes(bodies), (std::vector<std::size_t>{500, 500, 103}));
  EXPECT_EQ(bodies[1]["events"][0]["props"]["ms"], 1);
  // The third batch begins with 501 to 599, which are 99 records, so app_started is at index 99
  // and 1000 to 1002 follow: 103 in all.
  EXPECT_EQ(bodies[2]["events"][99]["name"], "app_started");
  EXPECT_TRUE(queue->queued().empty());
}

TEST_F(AnalyticsUploadTest, SignedInTheBatchCarriesTheAccessToken) {
  serve_events(Json::array({Json{{"status", 200}}}), true);
  start_queue();
  ASSERT_TRUE(lumo::testing::eventually([&] { return app_started_recorded(); }));
  // One record is far below the 200 that start a send, so the single request counted below comes
  // from this call.
  queue->send_analytics();
  const Json requests = fake.requests_to("POST", "/v1/events");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer at-SECRET-9");
  EXPECT_EQ(batches()[0]["events"][0]["props"]["signed_in"], true);
}

// app_started counts too: with 198 titles the queue holds 199, and one more starts the send. While
// that batch waits, 300 more come in, and its 503 puts 200 back, which gives 500. The next 50 make
// 550 without a send, and the explicit round then takes 500 and 50.
TEST_F(AnalyticsUploadTest, The200thRecordStartsOneSendAndAnOfflineBacklogWaitsForTheSchedule) {
  serve_events(Json::array({Json{{"status", 503}, {"hold", "first"}}, Json{{"status", 200}}}));
  start_queue();
  ASSERT_TRUE(lumo::testing::eventually([&] { return app_started_recorded(); }));
  record(198);
  EXPECT_TRUE(batches().empty());
  record(1);  // the 200th
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/events", 1));
  record(300, 1000);  // while the first send waits: no second send starts
  fake.release("first");
  ASSERT_TRUE(lumo::testing::eventually([&] { return queue->queued().size() == 500; }));
  record(50, 2000);  // the batch was kept: no send per event
  queue->send_analytics();  // the schedule's round
  EXPECT_EQ(sizes(batches()), (std::vector<std::size_t>{200, 500, 50}));
  EXPECT_TRUE(queue->queued().empty());
}

TEST_F(AnalyticsUploadTest, QuitWithAServerThatHangsKeepsEverythingForTheNextStart) {
  // The stored version equals the one being started, so no update event joins the records and the
  // count is 699 plus app_started.
  testing::write_text(home.path() / ".lumo" / "config.json", R"({"analytics_version": "0.4.178"})");
  serve_events(Json::array({Json{{"hang", true}}}));
  preload(699);
  start_queue();  // the 700th record starts a send, which hangs
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/events", 1));
  // track_app_quit blocks until the clock has moved far enough, so it gets its own thread, and
  // this flag tells the loop below when to stop advancing.
  std::atomic<bool> quit_done{false};
  std::thread quit([&] {
    queue->track_app_quit(2);
    quit_done = true;
  });
  // The quit waits 2 seconds on the clock for the send under way.
  ASSERT_TRUE(lumo::testing::eventually([&] {
    // Small steps repeated until the quit returns, because it may begin its wait after some steps
    // have already been made; a single jump could come too early to count.
    clock.advance(std::chrono::milliseconds(100));
    return quit_done.load();
  }));
  quit.join();

  std::vector<Json> lines;
  std::istringstream file(testing::read_text(queue_file()));
  for (std::string line; std::getline(file, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 701u);  // the batch on its way, the rest, app_quit
  // The batch on its way is written ahead of the records behind it, so the file keeps the order of
  // recording: ms 0 to 698, app_started, app_quit.
  EXPECT_EQ(lines.front()["props"]["ms"], 0);
  EXPECT_EQ(lines[698]["props"]["ms"], 698);
  EXPECT_EQ(lines[699]["name"], "app_started");
  EXPECT_EQ(lines.back()["name"], "app_quit");
  EXPECT_EQ(lines.back()["props"]["agents_working"], 2);
  EXPECT_TRUE(lines.back()["props"]["running_s"].is_number());

  // The next start: a new version's update first, then the file's records, then app_started.
  backend->http().close();
  queue.reset();
  // An older stored version is what makes the next start record an update.
  testing::write_text(home.path() / ".lumo" / "config.json", R"({"analytics_version": "0.4.170"})");
  KeepingSender keeping;
  queue = std::make_unique<AnalyticsQueue>(data, keeping);
  start_queue();  // its send is kept: the queue stays as loaded
  // The update, the file's 701 records and a new app_started make 703. Asking for one send as well
  // makes sure that the batch has been away and come back.
  ASSERT_TRUE(lumo::testing::eventually([&] { return keeping.sends == 1 && queue->queued().size() == 703; }));
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
  const std::vector<AnalyticsEvent> queued = queue->queued();
  ASSERT_EQ(queued.size(), 703u);
  EXPECT_EQ(queued[0].name + " " + queued[0].props, R"(update {"state":"installed","from":"0.4.170","to":"0.4.178"})");
  EXPECT_EQ(queued[1].props, R"({"ok":true,"ms":0})");
  // The update is at 0 and the titles at 1 to 699, so the earlier run's app_started and app_quit
  // are at 700 and 701, and this run's app_started comes last.
  EXPECT_EQ(queued[700].name, "app_started");
  EXPECT_EQ(queued[701].name, "app_quit");
  EXPECT_EQ(queued[702].name, "app_started");
  EXPECT_EQ(data.read_config()["analytics_version"], "0.4.178");
  // `keeping` is local to this test while the queue is a fixture member, so the queue has to end
  // here, before its sender does.
  queue.reset();
}

TEST_F(AnalyticsUploadTest, AFirstStartWritesTheInstallAndABrokenLineOfTheFileIsSkipped) {
  // A line that is not JSON and an empty line stand between two good ones; the record after them
  // must still be loaded.
  testing::write_text(queue_file(), "{\"id\":\"a\",\"name\":\"hotkey\",\"at\":1,\"props\":{}}\nnot json\n\n"
                                    "{\"id\":\"b\",\"name\":\"mute\",\"at\":2,\"props\":{\"on\":true}}\n");
  serve_events(Json::array({Json{{"status", 200}}}));
  start_queue();
  ASSERT_TRUE(lumo::testing::eventually([&] { return app_started_recorded(); }));
  const Json config = data.read_config();
  EXPECT_EQ(config["install_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(config["install_at"], clock.now_unix_ms());
  EXPECT_EQ(config["analytics_version"], "0.4.178");
  const std::vector<AnalyticsEvent> queued = queue->queued();
  ASSERT_EQ(queued.size(), 3u);  // no update on a first start
  EXPECT_EQ(queued[0].name, "hotkey");
  EXPECT_EQ(queued[1].name, "mute");
  EXPECT_EQ(queued[2].name + " " + queued[2].props,
            R"(app_started {"at_login":false,"onboarded":false,"signed_in":false,"voice_mode":"session"})");
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
  // A second start changes nothing.
  start_queue();
  EXPECT_EQ(queue->queued().size(), 3u);
  EXPECT_EQ(data.read_config()["install_id"], config["install_id"]);
}

TEST_F(AnalyticsUploadTest, SwitchedOffAtStartTheLastRunsFileGoesUnsentAndQuitWritesNothing) {
  testing::write_text(home.path() / ".lumo" / "config.json", R"({"analytics": false})");
  testing::write_text(queue_file(), "{\"id\":\"a\",\"name\":\"hotkey\",\"at\":1,\"props\":{}}\n");
  serve_events(Json::array({Json{{"status", 200}}}));
  // The start removes the file although it loads nothing from it, so those records cannot go out
  // after a later switch to on.
  start_queue();
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
  record(5);
  // Returns without the clock being advanced, as no send is under way for it to wait for.
  queue->track_app_quit(0);
  EXPECT_TRUE(batches().empty());
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

// 150 records and app_started stay under 200, so nothing goes before the switch. Turning off adds
// analytics_off as the 152nd record and sends once more. A 503 would otherwise bring the batch
// back, but with analytics off it is dropped, so the later send_analytics finds nothing and one
// batch is all the server sees.
TEST_F(AnalyticsUploadTest, TurningAnalyticsOffSendsTheLastEventThenDropsWhatIsLeft) {
  serve_events(Json::array({Json{{"status", 503}}}));
  preload(150);
  start_queue();
  ASSERT_TRUE(lumo::testing::eventually([&] { return app_started_recorded(); }));
  (void)queue->set_analytics_enabled(false);
  record(5);  // no longer recorded
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/events", 1));
  queue->send_analytics();  // after the last send: its kept batch went with it
  EXPECT_TRUE(queue->queued().empty());
  const std::vector<Json> bodies = batches();
  EXPECT_EQ(sizes(bodies), (std::vector<std::size_t>{152}));
  EXPECT_EQ(bodies[0]["events"].back()["name"], "analytics_off");
  EXPECT_EQ(bodies[0]["events"].back()["props"]["via"], "settings");
  EXPECT_FALSE(data.read_config()["analytics"]);
  // The install id stays in the settings when analytics go off.
  EXPECT_TRUE(data.read_config().contains("install_id"));
}

// The settings page shows what the file says: turned off there by hand while Lumo runs, nothing
// more goes, what waited included; turned on again, recording goes on.
TEST_F(AnalyticsUploadTest, AnalyticsTurnedOffByEditingTheSettingsFileSendNothingMore) {
  serve_events(Json::array({Json{{"status", 200}}}));
  start_queue();
  ASSERT_TRUE(lumo::testing::eventually([&] { return app_started_recorded(); }));
  // Together with app_started this is far below 200, so no send has started by itself when the
  // settings file changes.
  record(5);
  const std::filesystem::path config_file = home.path() / ".lumo" / "config.json";
  nlohmann::ordered_json config = data.read_config();
  config["analytics"] = false;
  testing::write_text(config_file, config.dump());
  // The edit takes effect without a restart: records 5 to 9 are refused, and 0 to 4, queued before
  // it, do not go out either.
  record(5, 5);
  queue->send_analytics();
  queue->track_app_quit(0);
  EXPECT_TRUE(batches().empty());
  EXPECT_FALSE(std::filesystem::exists(queue_file()));

  open_queue();
  // This start happens while the file still says off. The edit after it is enough for record 10 to
  // be accepted, with no further start.
  start_queue();
  config["analytics"] = true;
  testing::write_text(config_file, config.dump());
  record(1, 10);
  EXPECT_EQ(queued_numbers(), (std::vector<std::int64_t>{10}));
}

// Twenty ticks of 30 seconds give 600 on the running, hub, voice and mic counters. Muted, the next
// 0.5 goes to running, hub and voice but not to mic_live_s. With hub and voice off, 0.25 goes to
// running alone. The total of 600.75 is recorded as 600.8, with one decimal, while
// add_open_seconds receives the unrounded seconds.
TEST_F(AnalyticsUploadTest, UsageRoundsCountTheHubAndTheVoiceAndGoWithTheNextSend) {
  serve_events(Json::array({Json{{"status", 200}}}));
  bool hub = true, voice = true, muted = false;
  double open_seconds = 0;
  // Holds references to the test's variables, so setting muted or hub between two ticks changes
  // what the queue is told at the next one.
  struct Probes final : NoAnalyticsProbes {
    bool& hub;
    bool& voice;
    bool& muted;
    double& open_seconds;
    Probes(bool& hub, bool& voice, bool& muted, double& open_seconds)
        : hub(hub), voice(voice), muted(muted), open_seconds(open_seconds) {}
    bool hub_visible() override { return hub; }
    bool voice_running() override { return voice; }
    bool mic_muted() override { return muted; }
    void add_open_seconds(double seconds) override { open_seconds += seconds; }
    std::size_t working_chats() override { return 3; }
    Json device_props() override { return Json{{"echo_cancel", true}}; }
  } probes{hub, voice, muted, open_seconds};
  queue->start_analytics(AnalyticsStart{runtime, "0.4.178", true, probes});
  ASSERT_TRUE(lumo::testing::eventually([&] { return app_started_recorded(); }));
  for (int i = 0; i < 20; ++i) queue->usage_tick(30);
  muted = true;
  queue->usage_tick(0.5);
  hub = voice = false;
  queue->usage_tick(0.25);
  // Sending first turns the counters into an app_usage record, which is why that record shares a
  // batch with app_started.
  queue->send_analytics();
  const Json events = batches().at(0)["events"];
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["props"]["at_login"], true);
  EXPECT_EQ(events[0]["props"]["echo_cancel"], true);  // the audio devices' properties join it
  EXPECT_EQ(events[1]["name"], "app_usage");
  EXPECT_EQ(events[1]["props"].dump(), R"({"running_s":600.8,"hub_open_s":600.5,"hub_focused_s":0.0,"voice_on_s":600.5,)"
                                       R"("mic_live_s":600.0,"talk_s":0.0,"ctx_working":3,"ctx_projects":0,"ctx_days":0,)"
                                       R"("ctx_voice":"session"})");
  EXPECT_DOUBLE_EQ(open_seconds, 600.75);
  // Under a second of running: no app_usage.
  queue->usage_tick(0.9);
  queue->flush_app_usage();
  EXPECT_TRUE(queue->queued().empty());
}

TEST_F(AnalyticsUploadTest, AStartWhoseSourcesTakeTheirTimeReturnsAtOnceAndRecordsAppStartedOnceTheyAnswer) {
  serve_events(Json::array({Json{{"status", 200}}}));
  // A source that doesn't answer until the test lets it go: a sound server that hangs, a keyring
  // waiting to be unlocked.
  struct Hold {
    bool on = false;
    std::promise<void> asked;
    std::promise<void> let_go;
    std::shared_future<void> answer = let_go.get_future().share();
    // Tells the test through `asked` that the source was reached, then blocks until `let_go` is
    // set. A promise can be set once, so a Hold that is on serves a single wait, and the loop
    // below makes new ones for each round.
    void wait() {
      if (!on) return;
      asked.set_value();
      answer.wait();
    }
  };
  struct HeldSender final : AnalyticsSender {
    Hold& hold;
    explicit HeldSender(Hold& hold) : hold(hold) {}
    SendOutcome send(std::string) override { return SendOutcome::Keep; }
    bool signed_in() override {
      hold.wait();
      return true;
    }
  };
  struct HeldProbes final : NoAnalyticsProbes {
    Hold& hold;
    explicit HeldProbes(Hold& hold) : hold(hold) {}
    Json device_props() override {
      hold.wait();
      return Json{{"echo_cancel", false}};
    }
  };
  // One source is held per round and the other answers at once, which shows that app_started needs
  // both answers.
  for (const bool devices_wait : {true, false}) {
    SCOPED_TRACE(devices_wait ? "the devices wait" : "the sign-in waits");
    Hold device_hold, sign_in_hold;
    device_hold.on = devices_wait;
    sign_in_hold.on = !devices_wait;
    Hold& held = devices_wait ? device_hold : sign_in_hold;
    HeldSender held_sender{sign_in_hold};
    HeldProbes probes{device_hold};
    queue = std::make_unique<AnalyticsQueue>(data, held_sender);
    std::future<void> asked = held.asked.get_future();
    // Runs on its own thread, so a start that waits for the source fails the check after 30 real
    // seconds instead of blocking the test before it can release the source.
    std::future<void> start = std::async(std::launch::async, [&] {
      queue->start_analytics(AnalyticsStart{runtime, "0.4.178", false, probes});
    });
    const bool returned = start.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the start waited";
    // Waiting until the source has been asked gives the next check its meaning: before that, a
    // missing app_started could just be a job that has not begun.
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(app_started_recorded());
    held.let_go.set_value();
    start.wait();
    ASSERT_TRUE(lumo::testing::eventually([&] { return app_started_recorded(); }));
    const std::vector<AnalyticsEvent> queued = queue->queued();
    // This holds in the second round too: the first round's app_started ended with its queue, and
    // the stored version is unchanged, so no update is added.
    ASSERT_EQ(queued.size(), 1u);
    const Json props = Json::parse(queued[0].props);
    EXPECT_EQ(props["echo_cancel"], false);
    EXPECT_EQ(props["signed_in"], true);
    // Ends the queue before held_sender and probes, which live for one round of the loop.
    queue.reset();
  }
}

// The first round comes 60 seconds after the start and the next one 300 seconds later. The
// snapshot job runs with the first round, not again five minutes later, and for the second time
// once a day has passed.
TEST_F(AnalyticsUploadTest, TheScheduleSendsAfterAMinuteThenEveryFiveAndSnapshotsOnceADay) {
  serve_events(Json::array({Json{{"status", 200}}}));
  std::atomic<int> snapshots{0};
  struct Probes final : NoAnalyticsProbes {
    std::atomic<int>& snapshots;
    explicit Probes(std::atomic<int>& snapshots) : snapshots(snapshots) {}
    void snapshot_job() override { ++snapshots; }
  } probes{snapshots};
  queue->start_analytics(AnalyticsStart{runtime, "0.4.178", false, probes});
  ASSERT_TRUE(lumo::testing::eventually([&] { return app_started_recorded(); }));
  clock.advance(std::chrono::seconds(59));
  EXPECT_TRUE(batches().empty());
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/events", 1));
  ASSERT_TRUE(lumo::testing::eventually([&] { return snapshots == 1; }));
  EXPECT_EQ(batches()[0]["events"][0]["name"], "app_started");

  // A round with an empty queue posts nothing, so an event has to wait there for the round to show
  // as a request.
  queue->track_event("hotkey", Json{{"name", "talk"}});
  clock.advance(std::chrono::seconds(300));
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/events", 2));
  EXPECT_EQ(snapshots, 1);  // the same day
  queue->track_event("hotkey", Json{{"name", "talk"}});
  clock.advance(std::chrono::hours(24));
  ASSERT_TRUE(fake.wait_for_requests("POST", "/v1/events", 3));
  ASSERT_TRUE(lumo::testing::eventually([&] { return snapshots == 2; }));
}

}  // namespace
}  // namespace lumo::backend
