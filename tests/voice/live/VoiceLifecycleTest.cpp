// The voice's lifecycle against a scripted connection: the relay refusing, hanging and closing with
// each class of code, the network gone and back, parking, waking and refreshing, all on a clock
// that only the lifecycle's own waits move.
#include "LifecycleFixture.h"

#include <gtest/gtest.h>

namespace lumo::voice::live::lifecycle_test {
namespace {

using PlainJson = nlohmann::json;

// The count of failures in a row picks the wait: the first gives 500 ms, the second 1000, the
// third and fourth 60'000. The fifth failure reports 12 s of uptime, so it counts as a first
// failure again and gives 500, not another minute.
TEST_F(LifecycleFixture, FailuresInARowWaitLongerEachTimeAndAFailureAfterALongConnectionStartsOver) {
  for (int i = 0; i < 4; ++i) connector.steps.push_back(fails(FailureKind::Read, "read: connection reset by peer"));
  // 12'000 is the uptime this connection reports, not time that passes on the clock, so the gap
  // after it is still exactly the 500 ms wait.
  connector.steps.push_back(fails(FailureKind::Read, "read: boom", 12'000));
  run();

  // The script's end stops the voice: its last close waits for nothing.
  EXPECT_EQ(retry_waits(), (std::vector<std::uint64_t>{500, 1000, 60'000, 60'000, 500}));
  // Each wait really passed before the next connection: the voice never spins.
  const auto& seen = connector.connections;
  // Five scripted failures plus the connection that finds the script empty. The check is an ASSERT
  // because the loop below reads seen[5].
  ASSERT_EQ(seen.size(), 6u);
  const std::uint64_t gaps[] = {500, 1000, 60'000, 60'000, 500};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i + 1].started_ms - seen[i].started_ms, gaps[i]);
  EXPECT_EQ(events.payloads("lumo://voice-error"),
            std::vector<std::string>(5, "\"Voice dropped — reconnecting…\""));
  auto errors = analytics_events("voice_error");
  ASSERT_EQ(errors.size(), 5u);
  // Attempts count from 1, so the fourth failure carries 4. The next check sees 1 again after the
  // long connection.
  EXPECT_EQ(errors[3], (PlainJson{{"kind", "connection"}, {"where", "voice"}, {"attempt", 4}}));
  EXPECT_EQ(errors[4]["attempt"], 1);
  for (const auto& wait : records("retry_wait")) EXPECT_EQ(wait["offline"], false);
  // A read error has no HTTP status, so the record holds an explicit null there.
  EXPECT_EQ(
      records("error")[0],
      (PlainJson{
          {"what", "error"}, {"router", false}, {"up_ms", 0}, {"code", "read_error"}, {"status", nullptr}}));
  EXPECT_EQ(log_lines_with("[gemini] sid-1 connection ended (1, up 0 s): read: connection reset by peer").size(), 1u);
  // Six connections, each ended with "idle" (five failures and the end).
  EXPECT_EQ(events.payloads("lumo://voice-state").size(), 6u);
}

// Five failures in a row, one per row, so texts, records and rows share an index. The text follows
// the class of the failure, while the code is finer: close 1011 and a failed send show the same
// text but record close_1011 and send_failed.
TEST_F(LifecycleFixture, EachClassOfCloseAndHangTellsTheWindowsItsOwnText) {
  struct Row {
    ConnectionFailure error;
    std::string text;
    std::string code;
  };
  const Row rows[] = {
      {classify_close_frame(1011, "internal  error").failure.value(), "\"Voice dropped — reconnecting…\"", "close_1011"},
      {classify_close_frame(4503, "").failure.value(), "\"Voice is unavailable right now — retrying…\"",
       "google_unavailable"},
      {connection_failure(FailureKind::NoReply, "no reply in 30 s — reconnecting"),
       "\"Voice didn't answer — reconnecting…\"", "watchdog"},
      {connection_failure(FailureKind::Answered, "connect: Lumo's server answered 500", 500),
       "\"Voice can't reach Lumo — retrying…\"", "http_status"},
      {connection_failure(FailureKind::Send, "send setup: broken pipe"), "\"Voice dropped — reconnecting…\"",
       "send_failed"},
  };
  for (const Row& row : rows) connector.steps.push_back(fails(row.error));
  run();
  const auto texts = events.payloads("lumo://voice-error");
  const auto failed = records("error");
  // Stops the test before the loop could read past the end of texts.
  ASSERT_EQ(texts.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(texts[i], rows[i].text) << rows[i].error.message;
    EXPECT_EQ(failed[i]["code"], rows[i].code) << rows[i].error.message;
  }
  // Row 3 is the failure built with status 500; the number travels from the failure into the
  // record.
  EXPECT_EQ(failed[3]["status"], 500);
  // None of these is a network failure: the server's health is never asked.
  EXPECT_EQ(reachability.checks, 0);
  auto reports = analytics.queued();
  auto first_error = std::find_if(reports.begin(), reports.end(), [](const auto& e) { return e.name == "error"; });
  // Without a match first_error is the end iterator, which must not be dereferenced on the next
  // line.
  ASSERT_NE(first_error, reports.end());
  const PlainJson props = PlainJson::parse(first_error->props);
  EXPECT_EQ(props.value("code", PlainJson()), "close_1011");
  // The close reason was "internal  error" with two spaces; the run of spaces becomes a single
  // underscore in the report.
  EXPECT_EQ(props.value("reason", PlainJson()), "internal_error");
  // No health check was made for this failure, so there is no answer to report. value() gives null
  // for a key that is null and, through its default, for one that is absent.
  EXPECT_EQ(props.value("health_ok", PlainJson()), nullptr);
}

// Offline failures have their own row of waits, 1, 2, 5, 10 and 30 s, and one report for the whole
// stretch. The stretch ends when a connection finishes its set-up, and its length is measured from
// the first failure.
TEST_F(LifecycleFixture, OfflineWaitsGrowToHalfAMinuteAreReportedOnceAndEndWhenTheVoiceIsBack) {
  for (int i = 0; i < 5; ++i)
    connector.steps.push_back(
        fails(FailureKind::Offline, "connect: offline: Can't reach Lumo's server (dns)."));
  // The sixth connection finishes its set-up 95 s after the first failure marked the voice offline.
  const std::uint64_t first = clock.now_unix_ms();
  connector.steps.push_back([&](ConnectionInputs& inputs) -> ConnectionOutcome {
    // The five waits add up to 48 s, so the clock moves on by the other 47 s here and the stretch
    // measures 95 s. Scripted connections take no clock time of their own, which is why a start
    // time taken before run() matches the first failure.
    clock.advance(std::chrono::milliseconds(first + 95'000 - clock.now_unix_ms()));
    inputs.report.connected_ms = 12'000;  // up long enough to count as working
    offline.report_voice_offline_time();
    offline.report_voice_offline_time();  // a second set-up reports nothing
    return ended(ConnectionEnd::Kind::Closed);
  });
  run();

  // The last 500 belongs to the clean close of the working connection, which leaves the offline
  // waits behind.
  EXPECT_EQ(retry_waits(), (std::vector<std::uint64_t>{1000, 2000, 5000, 10'000, 30'000, 500}));
  const auto waits = records("retry_wait");
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(waits[i]["offline"], true);
  // An Offline failure already says that the network is gone, so the server's health is not asked.
  EXPECT_EQ(reachability.checks, 0);
  EXPECT_EQ(analytics_events("voice_error").size(), 1u);
  // While offline the windows get the voice-offline event, on once and off once, in place of an
  // error text per failure.
  EXPECT_TRUE(events.payloads("lumo://voice-error").empty());
  EXPECT_EQ(events.payloads("lumo://voice-offline"), (std::vector<std::string>{R"({"on":true})", R"({"on":false})"}));
  EXPECT_EQ(log_lines_with("waiting for the internet").size(), 1u);
  EXPECT_EQ(log_lines_with("[gemini] the voice is back after 95 s (offline)").size(), 1u);
  EXPECT_EQ(analytics_events("voice_back"),
            (std::vector<PlainJson>{{{"offline_s", 95}, {"why", "offline"}}}));
  // Zero stands for "not offline".
  EXPECT_EQ(offline.offline_since(), 0u);
}

// A connect that hangs or is refused does not tell whether the network is down or blocks the
// voice, so the server's health decides: reachable means blocked, unreachable means offline. A
// Blocked failure needs no such check.
TEST_F(LifecycleFixture, AHangingOrRefusedConnectIsBlockedWhenTheServerAnswersElseOffline) {
  reachability.reachable = true;
  connector.steps.push_back(fails(FailureKind::NoAnswer, "connect: no answer in 8 s"));
  connector.steps.push_back([&](ConnectionInputs& inputs) -> ConnectionOutcome {
    // Set inside the step so that the first failure's check still sees a reachable server and the
    // check after this connection does not.
    reachability.reachable = false;
    inputs.report.connected_ms = 0;
    return std::unexpected(
        connection_failure(FailureKind::Connect, "connect: IO error: Connection refused (os error 111)"));
  });
  connector.steps.push_back([&](ConnectionInputs& inputs) -> ConnectionOutcome {
    inputs.report.block = NetworkBlockInfo{.server = "squid", .gateway = "zscaler", .status = 403, .ours = false};
    return std::unexpected(connection_failure(FailureKind::Blocked, "connect: blocked: 403", 403));
  });
  run();

  EXPECT_EQ(reachability.checks, 2);  // never for the blocked answer itself
  // One count runs through both kinds of failure and the kind picks the row of waits. Failure 1 is
  // blocked and takes the ordinary 500, failure 2 is offline and takes the second offline wait,
  // 2000, and failure 3 is blocked and takes the third ordinary wait, 60'000.
  EXPECT_EQ(retry_waits(), (std::vector<std::uint64_t>{500, 2000, 60'000}));
  // Blocked and offline exclude each other: going offline switches blocked off, and the second
  // block switches offline off. The script ends while still blocked, so no last "off" follows.
  EXPECT_EQ(events.payloads("lumo://voice-blocked"), (std::vector<std::string>{R"({"on":true})", R"({"on":false})",
                                                                                 R"({"on":true})"}));
  EXPECT_EQ(events.payloads("lumo://voice-offline"), (std::vector<std::string>{R"({"on":true})", R"({"on":false})"}));
  EXPECT_EQ(log_lines_with("the network blocks the voice").size(), 2u);
  // The first of a run of network failures is reported, with the block's facts.
  auto reports = analytics.queued();
  std::vector<PlainJson> errors;
  for (const auto& e : reports)
    if (e.name == "error") errors.push_back(PlainJson::parse(e.props));
  // Three network failures in a row make one report, and its facts are those of the first: the
  // timeout with a reachable server.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].value("health_ok", PlainJson()), true);
  EXPECT_EQ(errors[0].value("blocked", PlainJson()), true);
  EXPECT_EQ(errors[0].value("code", PlainJson()), "connect_timeout");
}

// Two offline failures are followed by a read failure. The network is raised once during the
// second offline wait and once during the ordinary wait after the third connection; only the first
// of these may shorten anything.
TEST_F(LifecycleFixture, TheNetworkComingBackCutsAnOfflineWaitShortButNeverAnOrdinaryOne) {
  connector.steps.push_back(fails(FailureKind::Offline, "connect: offline: no network"));
  connector.steps.push_back(fails(FailureKind::Offline, "connect: offline: no network"));
  connector.steps.push_back(fails(FailureKind::Read, "read: eof"));
  bool raised = false;
  bool raised_again = false;
  // The hook runs while the lifecycle waits. The two flags make each raise happen once, since the
  // conditions stay true over several calls.
  clock.hook = [&] {
    if (!raised_again && connector.connections.size() == 3) {
      raised_again = true;
      network.raise("the network changed");
    }
    // Two seconds into the second offline wait, the network comes back.
    if (!raised && connector.connections.size() == 2 &&
        clock.mono_ms() >= connector.connections[1].started_ms + 1500) {
      raised = true;
      network.raise("the network is back");
      return true;
    }
    return false;
  };
  run();
  ASSERT_EQ(connector.connections.size(), 4u);
  const auto& seen = connector.connections;
  EXPECT_EQ(seen[1].started_ms - seen[0].started_ms, 1000u);
  // The wait ends at the 1500 ms mark where the hook raised the network; the second offline wait
  // would have run 2000.
  EXPECT_EQ(seen[2].started_ms - seen[1].started_ms, 1500u);  // not the full 2000
  // The read failure is the third in a row, so it gets the third ordinary wait, and the raise
  // during that wait leaves it at its full length.
  EXPECT_EQ(seen[3].started_ms - seen[2].started_ms, 60'000u);
  EXPECT_EQ(log_lines_with("[gemini] the network is back — trying the voice again now").size(), 1u);
}

// A connection that ends `kind` after `up_ms` of being set up.
Step ends_after(ConnectionEnd::Kind kind, std::uint64_t up_ms) {
  // Captures by value because the step runs later, when the lifecycle connects. The uptime is only
  // reported; the clock does not move.
  return [kind, up_ms](ConnectionInputs& inputs) -> ConnectionOutcome {
    inputs.report.connected_ms = up_ms;
    return ended(kind);
  };
}

// A close after 12 s up is no failure: it waits 500 ms and sets the count back to zero. So "read:
// c" is a first failure again and waits 500, where a third in a row would wait 60'000.
TEST_F(LifecycleFixture, AClosedConnectionResetsTheCountAndWaitsHalfASecond) {
  connector.steps.push_back(fails(FailureKind::Read, "read: a"));
  connector.steps.push_back(fails(FailureKind::Read, "read: b"));
  connector.steps.push_back(ends_after(ConnectionEnd::Kind::Closed, 12'000));
  connector.steps.push_back(fails(FailureKind::Read, "read: c"));
  run();
  EXPECT_EQ(retry_waits(), (std::vector<std::uint64_t>{500, 1000, 500, 500}));
  EXPECT_EQ(records("closed").size(), 2u);  // and the script's end
}

// A relay that closes every connection cleanly right after its set-up, or keeps asking the voice
// to reconnect, gets the failures' back-off: at most one reconnection at once for an ask per
// minute, and a close within ten seconds of the set-up counts as a failure.
TEST_F(LifecycleFixture, ARelayThatClosesAtOnceOrKeepsAskingToReconnectGetsTheBackOff) {
  for (int i = 0; i < 4; ++i) connector.steps.push_back(ends_after(ConnectionEnd::Kind::Closed, 300));
  // One millisecond short of ten seconds, so it still counts as a failure. Taken as a working
  // connection, it would have given a last wait of 500 instead of 60'000.
  connector.steps.push_back(ends_after(ConnectionEnd::Kind::Closed, 9'999));
  run();
  EXPECT_EQ(retry_waits(), (std::vector<std::uint64_t>{500, 1000, 60'000, 60'000, 60'000}));
  // The 3 is the count of failures in a row, and 300 ms up is logged as 0 whole seconds.
  EXPECT_EQ(log_lines_with("connection closed right after its set-up (3, up 0 s)").size(), 1u);

  // The end of the first script left the stop flag set, and a voice started with it set opens no
  // connection. The recorded connections are cleared too, so that the indexes below start at the
  // second run.
  stop.store(false);
  conn_records.clear();
  connector.connections.clear();
  for (int i = 0; i < 5; ++i) connector.steps.push_back(ends_after(ConnectionEnd::Kind::Refresh, 0));
  run();
  const auto& seen = connector.connections;
  ASSERT_EQ(seen.size(), 6u);
  // The first ask reconnects at once; the next ones within the minute wait longer each time, and
  // once a minute has passed since the last reconnection at once, an ask is taken at once again.
  const std::uint64_t gaps[] = {0, 500, 1000, 60'000, 0};
  // The asks come at 0, 0, 500, 1500 and 61'500 ms. The first is taken at once and the next three
  // fall within a minute of it, so they wait 500, 1000 and 60'000. The fifth comes more than a
  // minute after that first one and is taken at once.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i + 1].started_ms - seen[i].started_ms, gaps[i]) << i;
}

// While parked, an end of speech and a text note leave the voice asleep; a start of speech wakes
// it. The new connection gets the conversation as text instead of the resume handle, and the
// speech that woke it is carried over.
TEST_F(LifecycleFixture, AParkedVoiceSleepsThroughNotesAndAnEndAndWakesForSpeechWithoutResuming) {
  set_resume_handle("handle-1");
  route.set_writer(std::string("sid-1"), std::nullopt);  // this voice holds the microphone
  {
    // The guard has its own block so that the lock is free again before run(), where the voice
    // reads these lines.
    std::lock_guard guard(context.cells->conversation_lines.lock);
    context.cells->conversation_lines.value = {{kRoleUser, "hi"}, {kRoleModel, "hello"}};
  }
  connector.steps.push_back(ends(ended(ConnectionEnd::Kind::Park)));
  int turn = 0;
  // Acts only while there is a queue and the first connection is the latest one, that is, while
  // the voice is parked. The turn counts these calls, and the calls between two messages give the
  // voice time to take in one before the next is posted.
  clock.hook = [&] {
    auto queue = link_queue();
    if (!queue || connector.connections.size() != 1) return false;
    switch (turn++) {
      case 2:
        post_voice_message(context.link(), VoiceOutbound::activity_end());
        return true;
      case 4:
        post_voice_message(context.link(),
                           VoiceOutbound::json(R"({"clientContent":{"turns":[{"role":"user","parts":[{"text":"note"}]}]}})"));
        return true;
      case 6:
        post_voice_message(context.link(), VoiceOutbound::activity_start());
        post_voice_message(context.link(), VoiceOutbound::audio("AAAA"));
        return true;
      default:
        return false;
    }
  };
  const std::uint64_t parked_at = clock.mono_ms();
  run();

  ASSERT_EQ(connector.connections.size(), 2u);
  const SeenConnection& woken = connector.connections[1];
  // A handle was set above, yet the woken connection gets none: the history goes as text.
  EXPECT_EQ(woken.resume_handle, std::nullopt);
  // Just the start of speech was taken off the queue and held; the earlier end and the note are
  // not replayed with it.
  ASSERT_EQ(woken.held.size(), 1u);
  EXPECT_EQ(woken.held[0].kind, VoiceOutbound::Kind::ActivityStart);
  EXPECT_TRUE(woken.handed_over);
  // The audio posted right behind the start is still in the queue that is handed over, so the
  // first sound of the speech is not lost.
  ASSERT_EQ(woken.handed_items.size(), 1u);
  EXPECT_EQ(woken.handed_items[0].kind, VoiceOutbound::Kind::Audio);
  EXPECT_EQ(noted.size(), 1u);
  // Parked, it looks at its queue every half second and wakes with no wait after the wake.
  EXPECT_EQ(woken.started_ms - parked_at, 2000u);
  EXPECT_EQ(records("wake"), (std::vector<PlainJson>{{{"what", "wake"}, {"router", false}}}));
  EXPECT_EQ(analytics_events("voice_park"), (std::vector<PlainJson>{{{"router", false}}}));
  // The 2 is the number of conversation lines stored above; the note does not add to it.
  EXPECT_EQ(analytics_events("voice_wake"), (std::vector<PlainJson>{{{"router", false}, {"history", 2}}}));
  EXPECT_EQ(log_lines_with("[gemini] sid-1 idle 60 s — closed; reopens with the conversation as text when needed").size(), 1u);
  EXPECT_EQ(log_lines_with("[gemini] sid-1 needed again — reopening with 2 history lines").size(), 1u);
  EXPECT_TRUE(retry_waits().empty());  // the last connection closed for the stop: nothing to wait for
}

TEST_F(LifecycleFixture, AParkedVoiceEndsWithinHalfASecondOfItsStopAndWhenItsQueueCloses) {
  for (bool by_stop : {true, false}) {
    connector.steps.clear();
    connector.connections.clear();
    // The first pass leaves the stop set, and the second pass must begin with it cleared to test
    // the closed queue alone.
    stop.store(false);
    connector.steps.push_back(ends(ended(ConnectionEnd::Kind::Park)));
    std::uint64_t asked = 0;
    clock.hook = [&] {
      auto queue = link_queue();
      if (!queue || asked != 0) return false;
      // A non-zero time also marks that the request was made, so later calls of the hook do
      // nothing.
      asked = clock.mono_ms();
      if (by_stop)
        stop.store(true);
      else
        (*queue)->close();
      return true;
    };
    // Events pile up over both passes, so the count is taken as a difference.
    const std::size_t idle_before = events.payloads("lumo://voice-state").size();
    run();
    EXPECT_EQ(connector.connections.size(), 1u);
    EXPECT_LE(clock.mono_ms() - asked, 500u);
    // "idle" at the park and at the end.
    EXPECT_EQ(events.payloads("lumo://voice-state").size() - idle_before, 2u);
  }
}

// After a failure the next connection resumes with the handle; after a refresh it starts without
// one, on a queue handed over to it. Nothing is held back, because no speech had to be taken off
// the queue to wake it.
TEST_F(LifecycleFixture, ARefreshReopensAtOnceOnANewQueueAndTellsTheFloorTheQueueChanged) {
  set_resume_handle("handle-1");
  connector.steps.push_back(fails(FailureKind::Read, "read: x"));
  connector.steps.push_back([&](ConnectionInputs&) -> ConnectionOutcome { return ended(ConnectionEnd::Kind::Refresh); });
  connector.steps.push_back(fails(FailureKind::Read, "read: y"));
  run();
  ASSERT_EQ(connector.connections.size(), 4u);
  const auto& seen = connector.connections;
  EXPECT_EQ(seen[1].resume_handle, "handle-1");
  EXPECT_EQ(seen[2].resume_handle, std::nullopt);
  EXPECT_TRUE(seen[2].handed_over);
  EXPECT_TRUE(seen[2].held.empty());
  // Equal start times show that this first ask to reconnect waited for nothing.
  EXPECT_EQ(seen[2].started_ms, seen[1].started_ms);
  EXPECT_TRUE(context.cells->mic_switched->load());
  // The refresh reset the count: the next failure waits the first wait again.
  EXPECT_EQ(retry_waits(), (std::vector<std::uint64_t>{500, 500}));
}

// A refusal is final: one connection, no retry and no wait, though the script holds another step.
// The same text goes out in two shapes, as an object with its reason on voice-stopped and as a
// bare JSON string on voice-down.
TEST_F(LifecycleFixture, ARefusalStopsTheVoiceForGoodWithItsTextOnTwoEvents) {
  struct Row {
    VoiceRefusal refusal;
    std::string name;
    std::string text;
    std::string logged;
  };
  const Row rows[] = {
      {VoiceRefusal{VoiceRefusal::Kind::SignedOut, {}}, "signed_out", "Sign in to use voice.", "SignedOut"},
      {VoiceRefusal{VoiceRefusal::Kind::UpdateRequired, {}}, "update_required", "Update Lumo to use voice — it's downloading.", "UpdateRequired"},
      {VoiceRefusal{VoiceRefusal::Kind::SetupRefused, "bad \"model\""}, "setup_refused", "Voice couldn't start — update Lumo. (bad \"model\")",
       R"(SetupRefused("bad \"model\""))"},
  };
  for (const Row& row : rows) {
    connector.connections.clear();
    voice_refused.store(false);
    connector.steps.push_back(ends(ConnectionEnd{ConnectionEnd::Kind::Stopped, row.refusal}));
    connector.steps.push_back(fails(FailureKind::Read, "read: never reached"));
    run();
    // Drops the step that was not reached, which would otherwise run first for the next row.
    connector.steps.clear();
    EXPECT_EQ(connector.connections.size(), 1u) << row.name;
    EXPECT_TRUE(voice_refused.load());
    // Takes the newest event, since those of earlier rows are still there. The ordered type keeps
    // "reason" before "message"; a plain nlohmann::json would sort the keys and the strings would
    // differ.
    EXPECT_EQ(events.payloads("lumo://voice-stopped").back(),
              nlohmann::ordered_json({{"reason", row.name}, {"message", row.text}}).dump());
    EXPECT_EQ(events.payloads("lumo://voice-down").back(), PlainJson(row.text).dump());
    EXPECT_EQ(voice_stops.back(), row.name);
    EXPECT_EQ(log_lines_with("[gemini] sid-1 stopped by Lumo's server: " + row.logged).size(), 1u) << row.logged;
  }
  EXPECT_TRUE(retry_waits().empty());
}

// A session that had been given a seed and dies with 1007 before any uptime makes the next try use
// a lighter seed. Levels go 0, 1, 2 and stay at 2.
TEST_F(LifecycleFixture, ASeededSessionThatDiesAtOnceSeedsLighterUpToTheLightestLevel) {
  auto seeded_death = [](ConnectionInputs& inputs) -> ConnectionOutcome {
    inputs.report.seed_bytes = 600 * 1024;
    inputs.report.seed_images = 2;
    return std::unexpected(classify_close_frame(1007, "bad history").failure.value());
  };
  for (int i = 0; i < 3; ++i) connector.steps.push_back(seeded_death);
  // An offline failure or a connect failure never changes the level.
  connector.steps.push_back(fails(FailureKind::Offline, "connect: offline: gone"));
  run();
  std::vector<int> levels;
  for (const auto& seen : connector.connections) levels.push_back(seen.seed_level);
  // The third death already ran at level 2, so the fourth connection stays there. The fifth, after
  // the offline failure, shows that this failure moves the level neither way.
  EXPECT_EQ(levels, (std::vector<int>{0, 1, 2, 2, 2}));
  // Two lines for three deaths: the third has no lighter level to announce.
  EXPECT_EQ(log_lines_with("next try with a lighter seed").size(), 2u);
  // 600 * 1024 bytes are logged as 600 KB.
  EXPECT_EQ(log_lines_with("(1, up 0 s, seed 600 KB, 2 images): closed: 1007 bad history").size(), 1u);
}

TEST_F(LifecycleFixture, AStopBeforeTheStartOpensNothingAndAStopDuringAWaitEndsIt) {
  stop.store(true);
  run();
  EXPECT_TRUE(connector.connections.empty());
  // Even a voice that opened nothing tells the windows that it is idle.
  EXPECT_EQ(events.payloads("lumo://voice-state"), std::vector<std::string>{"\"idle\""});

  stop.store(false);
  connector.steps.push_back(fails(FailureKind::Read, "read: a"));
  connector.steps.push_back(fails(FailureKind::Read, "read: b"));
  connector.steps.push_back(fails(FailureKind::Read, "read: c"));  // its 60 s wait is cut by the stop
  // Returns false after setting the stop, so the wait has to notice the flag by itself.
  clock.hook = [&] {
    if (connector.connections.size() == 3) stop.store(true);
    return false;
  };
  const std::uint64_t before = clock.mono_ms();
  run();
  EXPECT_EQ(connector.connections.size(), 3u);
  // The two full waits, 500 and 1000, plus at most half a second for the third wait to see the
  // stop, far from its 60 s.
  EXPECT_LE(clock.mono_ms() - before, 500u + 1000u + 500u);
}

// A failure's kind comes before its text. "Connection refused" does not make a network error of a
// server's answer, a proxy's answer, a block or a read; for a plain connect failure the wording
// decides, in any letter case.
TEST(OfflineVoiceTest, NetworkErrorsAndTheirClasses) {
  struct Row {
    FailureKind kind;
    std::string_view text;
    bool network;
  };
  const Row rows[] = {
      {FailureKind::Connect, "connect: IO error: failed to lookup address: dns error", true},
      {FailureKind::Answered, "connect: Lumo's server answered 403 — connection refused", false},
      {FailureKind::Connect, "connect: the proxy answered 403 — connection refused", false},
      {FailureKind::Read, "read: connection refused", false},
      {FailureKind::NoAnswer, "connect: no answer in 8 s", true},
      {FailureKind::Offline, "connect: offline: Can't reach Lumo's server (x).", true},
      {FailureKind::Connect, "connect: Operation TIMED OUT", true},
      {FailureKind::Connect, "connect: tls handshake failed", false},
      {FailureKind::Connect, "connect: Network is unreachable (os error 101)", true},
      // A server's answer that speaks of the network is still an answer.
      {FailureKind::Blocked, "connect: blocked: 403 connection refused", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(network_error_kind(connection_failure(row.kind, std::string(row.text))), row.network) << row.text;

  auto failure = [](FailureKind kind, std::string text) { return connection_failure(kind, std::move(text)); };
  // The expected pair is offline, then blocked. A Blocked failure counts as blocked even with no
  // network error and no health answer.
  EXPECT_EQ(classify_voice_failure(failure(FailureKind::Blocked, "connect: blocked: 403"), false, std::nullopt),
            (VoiceFailureClass{false, true}));
  // Offline wins even when the health answer is true.
  EXPECT_EQ(classify_voice_failure(failure(FailureKind::Offline, "connect: offline: x"), true, true),
            (VoiceFailureClass{true, false}));
  // The same DNS failure is a block when the server answers and offline when it does not, as the
  // next check shows.
  EXPECT_EQ(classify_voice_failure(failure(FailureKind::Connect, "connect: dns"), true, true),
            (VoiceFailureClass{false, true}));
  EXPECT_EQ(classify_voice_failure(failure(FailureKind::Connect, "connect: dns"), true, false),
            (VoiceFailureClass{true, false}));
  // Not a network error, so it is neither of the two and gets the ordinary handling.
  EXPECT_EQ(classify_voice_failure(failure(FailureKind::Read, "read: dns"), false, std::nullopt),
            (VoiceFailureClass{}));
}

// The voices share one offline state, so the second mark changes nothing and sends no event.
// Marking a block first ends the offline stretch, then starts the blocked one.
TEST_F(LifecycleFixture, TwoVoicesGoingOfflineTellTheWindowsOnceAndABlockEndsTheOfflineStretch) {
  offline.mark_voice_offline();
  offline.mark_voice_offline();
  EXPECT_EQ(events.payloads("lumo://voice-offline").size(), 1u);
  offline.mark_voice_blocked();
  EXPECT_EQ(events.payloads("lumo://voice-offline").back(), R"({"on":false})");
  EXPECT_EQ(events.payloads("lumo://voice-blocked"), std::vector<std::string>{R"({"on":true})"});
  EXPECT_EQ(offline.offline_since(), 0u);
  EXPECT_NE(offline.blocked_since(), 0u);
}

}  // namespace
}  // namespace lumo::voice::live::lifecycle_test
