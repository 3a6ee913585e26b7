/*
 * Runs a microphone pipeline pass by pass on a fake clock and fake devices, and checks the streams
 * opened, the log lines, the problems shown and the time before a retry. A test prepares a rig,
 * builds the pipeline on its context, then changes a flag or fails a stream and runs a pass to see
 * the answer. Fake time moves when a test advances it, when pass() adds the returned nap, or when
 * the pipeline itself waits on the clock, so waits can be checked to the millisecond. Where real
 * threads take part, results are polled with eventually().
 */
#include "voice/audio/MicPipeline.h"

#include "MicRig.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumo::voice::audio {
namespace {

using testing::MicRig;
using testing::pass;
using platform::StreamErrorKind;
using testing::eventually;

// The wait grows with the number of early losses in a row, so the test loses stream after stream
// without letting one run for long.
TEST(MicPipeline, StreamsLostEarlyReopenWithTheBackOffTableAndALongRunResetsIt) {
  MicRig rig;
  rig.audio.add_mic("m1", "Mic One");
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  ASSERT_TRUE(rig.capture_open());

  // The second 30000 shows that a sixth loss stays on the last step instead of running past the
  // end of the table.
  for (std::uint64_t expected : {1000, 2000, 5000, 10000, 30000, 30000}) {
    rig.speak();
    // At most one nap has passed since this stream opened, so it counts as lost early.
    rig.audio.last_stream()->fail(StreamErrorKind::DeviceLost, "the source went away");
    EXPECT_EQ(rig.ms_until_next_open(pipeline), expected);
    ASSERT_TRUE(rig.capture_open());
  }
  // Six losses give six lines: the many passes that wait out the back-off don't log the loss
  // again.
  EXPECT_EQ(rig.count_logged("[gemini] input stream error: the source went away"), 6U);
  EXPECT_EQ(rig.count_logged("[voice] the mic stream stopped (device removed, changed or taken) — reopening"), 6U);

  // A stream that ran 5 s or more reopens at once, and the count starts again.
  rig.speak();
  // The clock stood still since the reopen, so the stream has run exactly 5000 ms, which already
  // counts as a long run.
  rig.clock.advance(std::chrono::milliseconds(5000));
  rig.audio.last_stream()->fail(StreamErrorKind::DeviceLost, "gone");
  EXPECT_EQ(rig.ms_until_next_open(pipeline), 0U);
  rig.audio.last_stream()->fail(StreamErrorKind::DeviceLost, "gone");
  // With the count started again, this early loss waits for the first step, 1000 ms, and not for
  // another 30000.
  EXPECT_EQ(rig.ms_until_next_open(pipeline), 1000U);
  const std::size_t before = rig.audio.streams_opened();

  // Underruns leave the stream running.
  rig.audio.last_stream()->fail(StreamErrorKind::Underrun, "late");
  pipeline.run_pass();
  EXPECT_EQ(rig.audio.streams_opened(), before);
}

TEST(MicPipeline, NoMicrophoneIsShownOnceAndRetriedEvery30Seconds) {
  MicRig rig;
  auto context = rig.context();
  MicPipeline pipeline(context);
  // run_pass() and not pass(): the 80 ms nap would move the clock, and the first wait below would
  // measure 29,920 ms instead of 30,000.
  ASSERT_EQ(pipeline.run_pass(), 80U);
  EXPECT_EQ(rig.ms_until_next_open(pipeline), 30'000U);
  EXPECT_EQ(rig.ms_until_next_open(pipeline), 30'000U);
  const std::string sentence(mic_problem_text(MicProblem::NoMicrophone));
  EXPECT_EQ(rig.shown, std::vector<std::string>{sentence});
  EXPECT_EQ(rig.count_logged("[voice] " + sentence), 1U);
  // One code per try, the first pass and two retries, while the sentence above was shown and
  // logged just once.
  EXPECT_EQ(rig.open_reports, (std::vector<std::string>{"no_device", "no_device", "no_device"}));

  // A microphone plugged in with the devices' change notice opens at once.
  rig.audio.add_mic("m1", "Mic One");
  rig.clock.advance(std::chrono::milliseconds(1000));
  // Only 1000 of the 30,000 ms have gone by, so it's the changed settings counter that cuts the
  // wait short.
  rig.settings += 1;
  pipeline.run_pass();
  EXPECT_TRUE(rig.capture_open());
}

TEST(MicPipeline, AProblemMetWhileMutedIsShownOnlyAfterUnmuting) {
  MicRig rig;
  rig.muted = true;
  rig.talk_key_held = true;  // the talk key makes the microphone wanted while muted
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  EXPECT_TRUE(rig.shown.empty());
  rig.muted = false;
  rig.talk_key_held = false;
  pass(pipeline, rig.clock);  // the held problem is forgotten and the open retried at once
  // Left to the usual 30 s retry for a missing microphone, the sentence would not be here after a
  // single pass.
  EXPECT_EQ(rig.shown.size(), 1U);
}

// Muting pauses the stream and keeps it, so unmuting is quick; only a long mute gives the stream
// up. The reason a turn closes with depends on how recently the talk key was released.
TEST(MicPipeline, MutingEndsTheTurnPausesTheStreamAndUnmutingResumesIt) {
  MicRig rig;
  rig.audio.add_mic("m1", "Mic One");
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  rig.speak();
  EXPECT_GT(rig.level.load(), 0U);

  struct Row {
    std::uint64_t released_ago_ms;  // 0: never released
    const char* reason;
  };
  // A release 1000 ms ago still explains the mute, so the turn closes as "release"; one 2000 ms
  // ago is too old, and 0 means there was none, so both close as "mute".
  for (const Row& row : {Row{1000, "release"}, Row{2000, "mute"}, Row{0, "mute"}}) {
    rig.voice.closes.clear();
    // The turn is opened by hand through the shared flags, since the rig's recorded voice has no
    // activity waiting that could open one.
    rig.hold = true;
    rig.activity = live::kActivityOpenAtVoice;
    rig.talk_release_ms = row.released_ago_ms == 0 ? 0 : rig.clock.now_unix_ms() - row.released_ago_ms;
    rig.muted = true;
    pass(pipeline, rig.clock);
    EXPECT_TRUE(rig.capture_paused());
    EXPECT_EQ(rig.voice.closes, std::vector<std::string>{row.reason}) << row.released_ago_ms;
    EXPECT_FALSE(rig.hold.load());
    EXPECT_EQ(rig.activity.load(), 0);
    EXPECT_EQ(rig.level.load(), 0U);
    rig.muted = false;
    pass(pipeline, rig.clock);
    EXPECT_FALSE(rig.capture_paused());
    // Raises the level again; otherwise the next row's check for 0 would hold even if muting
    // didn't clear it.
    rig.speak();
  }
  EXPECT_EQ(rig.count_logged("[voice] mic resumed (FakeMic) in 0 ms"), 3U);
  EXPECT_EQ(rig.audio.streams_opened(), 1U);

  // Muted for 30 s the stopped stream is let go; unmuting opens a new one.
  rig.muted = true;
  pass(pipeline, rig.clock);
  // The 30 s are added after the pass that paused the stream, so the next pass finds the mute at
  // its limit.
  rig.clock.advance(std::chrono::milliseconds(30'000));
  pass(pipeline, rig.clock);
  EXPECT_FALSE(rig.capture_open());
  EXPECT_TRUE(rig.logged("[voice] the mic has been muted 30 s - its stopped stream is released"));
  rig.muted = false;
  pass(pipeline, rig.clock);
  EXPECT_TRUE(rig.capture_open());
  EXPECT_EQ(rig.audio.streams_opened(), 2U);
}

TEST(MicPipeline, AMicThatDeliversNothingIsReplacedAfterItsFirstAudioTime) {
  MicRig rig;
  rig.audio.add_mic("m1", "Mic One");
  rig.sides.first_audio = [](const platform::AudioDevice&) -> std::uint64_t { return 1500; };
  auto context = rig.context();
  MicPipeline pipeline(context);
  // This pass opens the first stream. The loop below naps until a second one appears, and its
  // limit on the fake time keeps it from running forever if none does.
  pass(pipeline, rig.clock);
  while (rig.audio.streams_opened() == 1 && rig.clock.now_unix_ms() < 1'700'000'010'000) pass(pipeline, rig.clock);
  EXPECT_TRUE(rig.logged("[voice] the restarted mic delivered nothing in 1500 ms - opening a new one"));
  EXPECT_EQ(rig.audio.streams_opened(), 2U);

  // Audio that arrives turns the watch off: the mic stays.
  rig.speak();
  // The single block above is enough: no more audio comes during these thirty passes, and the mic
  // is still not replaced.
  for (int i = 0; i < 30; ++i) pass(pipeline, rig.clock);
  EXPECT_EQ(rig.audio.streams_opened(), 2U);
}

TEST(MicPipeline, ALostMicKeepsTheOpenTurnAndEndsItWhenTheNewOneStaysSilent) {
  MicRig rig;
  rig.audio.add_mic("m1", "Mic One");
  // Holding the pointers keeps the old gates alive, so a new gate can't get the address of an
  // earlier one and pass for it in the comparisons below.
  std::vector<std::shared_ptr<void>> gates;
  rig.sides.new_gate = [] { return std::make_shared<SharedGate>(GateState{}); };
  // Copied before the member is replaced, as the new function would otherwise call itself.
  auto plain_worker = rig.sides.start_worker;
  rig.sides.start_worker = [&](MicWorkerRequest request) {
    // Must come before the request is moved on, which may leave its gate empty.
    gates.push_back(request.gate);
    return plain_worker(std::move(request));
  };
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);

  // Lost after a long run: the reopen is at once, the new mic speaks, the turn goes on.
  rig.speak();
  // 6000 ms is past the 5000 that make a long run, so the single pass after the loss already opens
  // the new stream and starts its worker.
  rig.clock.advance(std::chrono::milliseconds(6000));
  rig.hold = true;
  rig.audio.last_stream()->fail(StreamErrorKind::DeviceLost, "gone");
  pipeline.run_pass();
  ASSERT_TRUE(rig.capture_open());
  ASSERT_EQ(gates.size(), 2U);
  EXPECT_EQ(gates[1], gates[0]) << "the new worker goes on with the kept gate";
  rig.speak();
  for (int i = 0; i < 10; ++i) pass(pipeline, rig.clock);
  EXPECT_EQ(rig.voice.ends, 0);
  EXPECT_TRUE(rig.hold.load());

  // Lost early: the reopen waits a second, so no audio comes within 500 ms and the turn ends.
  rig.audio.last_stream()->fail(StreamErrorKind::DeviceLost, "gone");
  pass(pipeline, rig.clock);
  EXPECT_EQ(rig.voice.ends, 0);
  // Bounded, and left as soon as the turn ends, so that the reopen due 1000 ms after the loss
  // doesn't come into it.
  for (int i = 0; i < 20 && rig.voice.ends == 0; ++i) pass(pipeline, rig.clock);
  EXPECT_TRUE(rig.logged("[voice] no mic audio for 500 ms mid-turn — the turn ends"));
  EXPECT_EQ(rig.voice.ends, 1);
  EXPECT_EQ(rig.voice.closes, std::vector<std::string>{"other"});
  EXPECT_FALSE(rig.hold.load());
  while (gates.size() < 3) pass(pipeline, rig.clock);
  // The third worker starts with the back-off's reopen, after the turn has ended, so there is no
  // open turn whose gate should be kept.
  EXPECT_NE(gates[2], gates[0]) << "a new turn starts with a new gate";
}

TEST(MicPipeline, ASettingsChangeReopensOnlyWhenTheChosenMicIsAnotherOne) {
  MicRig rig;
  rig.audio.add_mic("a", "Mic A");
  rig.audio.add_mic("b", "Mic B");
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  rig.speak();
  // The counter moves but the choice is still Mic A, so the pass looks again and leaves the stream
  // alone.
  rig.settings += 1;
  pass(pipeline, rig.clock);
  EXPECT_EQ(rig.audio.streams_opened(), 1U);

  rig.audio.set_default("b");
  rig.settings += 1;
  pass(pipeline, rig.clock);
  EXPECT_TRUE(rig.logged("[voice] the mic moves from Mic A to Mic B"));
  ASSERT_EQ(rig.audio.streams_opened(), 2U);
  EXPECT_EQ(rig.audio.last_stream()->device.id, "b");

  // The echo setting changed while running reopens too.
  rig.speak();
  // The settings counter stays as it is here: the pipeline notices the changed echo value by
  // itself.
  rig.echo_on = 1;
  pass(pipeline, rig.clock);
  EXPECT_EQ(rig.audio.streams_opened(), 3U);
}

TEST(MicPipeline, AWorkerThatIsGoneMakesTheMicReopenOnce) {
  MicRig rig;
  rig.audio.add_mic("m1", "Mic One");
  auto plain_worker = rig.sides.start_worker;
  int starts = 0;
  rig.sides.start_worker = [&](MicWorkerRequest request) {
    if (++starts > 1) return plain_worker(std::move(request));
    // The first start returns a queue that is already closed and no thread, which is how a worker
    // that has ended looks to the pipeline.
    StartedMicWorker gone{std::nullopt, std::make_shared<MicBlockQueue>(kMicBlockQueueCapacity)};
    gone.queue->close();
    return gone;
  };
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  rig.speak();
  rig.speak();
  EXPECT_EQ(rig.count_logged("[voice] the mic's worker is gone - the mic reopens"), 1U);
  // The reopen takes the first step of the back-off table, like a stream lost early, so a worker
  // that keeps ending can't cause reopens without a pause.
  EXPECT_EQ(rig.ms_until_next_open(pipeline), 1000U);
  EXPECT_TRUE(rig.capture_open());
  EXPECT_EQ(starts, 2);
}

TEST(MicPipeline, AnUnknownSampleFormatIsRefused) {
  MicRig rig;
  rig.audio.add_mic("m1", "Mic One", {48000, 2, platform::SampleFormat::Unknown, 480});
  auto context = rig.context();
  MicPipeline pipeline(context);
  pipeline.run_pass();
  // The format is refused before a stream is made, so the count stays 0 although the microphone is
  // there.
  EXPECT_EQ(rig.audio.streams_opened(), 0U);
  EXPECT_TRUE(rig.logged("[voice] the mic didn't open: host supplied incorrect sample type"));
  EXPECT_EQ(rig.shown, std::vector<std::string>{std::string(mic_problem_text(MicProblem::MicFailed))});
  EXPECT_EQ(rig.open_reports, std::vector<std::string>{"open_failed"});
  EXPECT_EQ(rig.ms_until_next_open(pipeline), 1000U);
}

TEST(MicPipeline, OpenFailuresChooseTheirProblem) {
  struct Row {
    base::ErrorKind kind;
    // 255 leaves the choice to the error's kind; 1 overrides it, so the last row's Busy becomes
    // MicBlocked with its 30 s retry.
    std::uint8_t privacy;
    MicProblem problem;
    std::uint64_t retry_ms;
  };
  const Row rows[] = {
      {base::ErrorKind::Busy, 255, MicProblem::MicBusy, 1000},
      {base::ErrorKind::NotFound, 255, MicProblem::NoMicrophone, 30'000},
      {base::ErrorKind::PermissionDenied, 255, MicProblem::MicBlocked, 30'000},
      {base::ErrorKind::Io, 255, MicProblem::MicFailed, 1000},
      {base::ErrorKind::Busy, 1, MicProblem::MicBlocked, 30'000},
  };
  for (const Row& row : rows) {
    // A new rig for each row, because the shown sentences, the log and the loss count would
    // otherwise carry over from the row before.
    MicRig rig;
    rig.audio.add_mic("m1", "Mic One");
    rig.audio.fail_opens(Error("the source refused", row.kind));
    rig.sides.privacy = [&] { return row.privacy; };
    auto context = rig.context();
    MicPipeline pipeline(context);
    ASSERT_EQ(pipeline.run_pass(), 80U);
    EXPECT_EQ(rig.shown, std::vector<std::string>{std::string(mic_problem_text(row.problem))});
    EXPECT_EQ(rig.ms_until_next_open(pipeline), row.retry_ms);
    EXPECT_TRUE(rig.logged("[voice] the mic didn't open: the source refused"));
  }
}

// The direct capture needs both a source marked as the system's canceller and echo cancelling
// switched on. One early loss leaves it in use; a second sends the pipeline to the plain stream
// for 60 s.
TEST(MicPipeline, TheSystemCancellersSourceOpensDirectlyAndFallsBackAfterTwoEarlyLosses) {
  MicRig rig;
  rig.audio.add_mic("ec", "Echo-Cancel Source");
  rig.audio.set_system_canceller("ec", true);
  rig.echo_on = 1;
  std::shared_ptr<MicWorkerProgress> progress;
  auto plain_worker = rig.sides.start_worker;
  rig.sides.start_worker = [&](MicWorkerRequest request) {
    progress = request.progress;
    return plain_worker(std::move(request));
  };
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  ASSERT_TRUE(pipeline.capture_direct());
  EXPECT_TRUE(rig.logged(
      "[voice] mic (WASAPI): category Communications · AEC confirmed · effects on [AEC] · render endpoint not set · "
      "RAW supported false · ducking opt-out false · system_aec true · 48000 Hz · 1 ch · period 10.0 ms"));
  EXPECT_TRUE(rig.logged("[voice] mic open (WASAPI) in 0 ms"));
  {
    std::lock_guard lock(rig.device_names.mutex);
    EXPECT_TRUE(rig.device_names.system_aec);
  }

  // Its packets reach the worker through the capture thread.
  rig.speak();
  // The packet crosses a real thread that the fake clock doesn't drive, so the check has to poll.
  ASSERT_TRUE(eventually([&] { return progress->blocks_sent.load() == 1; }));
  EXPECT_GT(rig.level.load(), 0U);

  // The loss also arrives through the capture thread, so passes run until the stream is gone. They
  // use run_pass(), which adds no naps to the fake time.
  auto lose = [&] {
    rig.audio.last_stream()->fail(StreamErrorKind::DeviceLost, "the source went away");
    ASSERT_TRUE(eventually([&] {
      pipeline.run_pass();
      return !rig.capture_open();
    }));
  };
  lose();
  EXPECT_TRUE(rig.logged("[voice] the WASAPI mic stream stopped: the source went away"));
  rig.clock.advance(std::chrono::milliseconds(1000));
  pass(pipeline, rig.clock);
  ASSERT_TRUE(pipeline.capture_direct()) << "the first loss is forgiven";

  lose();
  EXPECT_TRUE(rig.logged("[voice] the WASAPI mic failed again - FakeMic for 60 s"));
  // Second early loss in a row, so the wait is the table's second step, 2000 ms.
  rig.clock.advance(std::chrono::milliseconds(2000));
  pass(pipeline, rig.clock);
  ASSERT_TRUE(rig.capture_open());
  EXPECT_FALSE(pipeline.capture_direct()) << "the plain stream for 60 s";

  // A reopen at 58 s stays on the plain stream; one after the 60 s tries the direct capture again.
  for (auto [run_ms, direct] : {std::pair{56'000, false}, std::pair{6'000, true}}) {
    rig.speak();
    // Counted from the second loss, 2000 + 56,000 = 58,000 ms is still inside the 60 s, and 6000
    // more make 64,000, which is past them. Both runs are longer than 5 s, so one pass reopens at
    // once.
    rig.clock.advance(std::chrono::milliseconds(run_ms));
    rig.audio.live_stream()->fail(StreamErrorKind::DeviceLost, "gone");
    pipeline.run_pass();
    ASSERT_TRUE(rig.capture_open());
    EXPECT_EQ(pipeline.capture_direct(), direct) << run_ms;
  }
}

TEST(MicPipeline, WithEchoCancellingOffTheMicAlwaysOpensThroughThePlainStream) {
  MicRig rig;
  rig.audio.add_mic("ec", "Echo-Cancel Source");
  rig.audio.set_system_canceller("ec", true);
  std::vector<nlohmann::ordered_json> records;
  rig.sides.diag_record = [&](std::string_view name, const nlohmann::ordered_json& record) {
    if (name == "mic_open") records.push_back(record);
  };
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  EXPECT_FALSE(pipeline.capture_direct());
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0]["path"], "off");
  EXPECT_EQ(records[0]["capture"], "2");
  EXPECT_EQ(records[0]["canceller"], "none");
  EXPECT_EQ(records[0]["transparent"], "n/a");
  EXPECT_TRUE(rig.logged("[voice] mic open (FakeMic) in 0 ms"));
  // 480 frames at 48,000 Hz last 480 / 48,000 s = 10.0 ms.
  EXPECT_TRUE(rig.logged("[voice] mic Echo-Cancel Source: 48000 Hz · 1 ch · I16 · period 480 frames (10.0 ms)"));
}

TEST(MicPipeline, TheSystemCancellerFollowsANewSpeakerOrTheMicReopens) {
  MicRig rig;
  rig.audio.add_mic("ec", "Echo-Cancel Source");
  rig.audio.set_system_canceller("ec", true);
  rig.echo_on = 1;
  std::string speaker = "Speaker One";
  std::uint64_t generation = 0;
  // Both functions read the test's variables by reference, so a later change is seen the next time
  // the pipeline asks.
  rig.sides.speaker_name = [&] { return speaker; };
  rig.sides.generation = [&] { return generation; };
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  ASSERT_TRUE(pipeline.capture_direct());
  rig.speak();

  speaker = "Speaker Two";
  generation += 1;
  pass(pipeline, rig.clock);
  EXPECT_TRUE(rig.logged("[voice] the system's echo canceller follows Lumo's speaker to Speaker Two"));
  // Still the first stream: the canceller was pointed at the new speaker without a reopen.
  EXPECT_EQ(rig.audio.streams_opened(), 1U);

  // The canceller gone under the stream: the mic reopens, now through the plain stream.
  rig.audio.set_system_canceller("ec", false);
  generation += 1;
  pass(pipeline, rig.clock);
  EXPECT_TRUE(rig.logged("[voice] the system's echo canceller is off or can't hear Lumo's speaker Speaker Two - reopening the mic"));
  // The stream ran for only a few naps, yet the new one is open after a single pass: this reopen
  // doesn't wait for the back-off.
  EXPECT_TRUE(rig.capture_open());
  EXPECT_FALSE(pipeline.capture_direct());
}

TEST(MicPipeline, MutingDuringADirectOpenAbandonsItQuietlyAndUnmutingReopensAtOnce) {
  MicRig rig;
  rig.audio.add_mic("ec", "Echo-Cancel Source");
  rig.audio.set_system_canceller("ec", true);
  rig.echo_on = 1;
  bool mute_now = true;
  // The speaker's name is asked for in the middle of a direct open, which lets the test mute at
  // just that moment.
  rig.sides.speaker_name = [&] {
    if (mute_now) rig.muted = true;  // the user mutes while the open is under way
    return std::string();
  };
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  EXPECT_FALSE(rig.capture_open());
  EXPECT_TRUE(rig.logged("[voice] the mic didn't open: muted while it opened - not started"));
  EXPECT_TRUE(rig.shown.empty());
  // Must be cleared before unmuting, or the next open would mute itself again.
  mute_now = false;
  rig.muted = false;
  pass(pipeline, rig.clock);
  EXPECT_TRUE(pipeline.capture_direct());
}

TEST(MicPipeline, ATalkKeyReleaseWaitsForTheWorkerToCatchUpAtMost1500Ms) {
  MicRig rig;
  rig.audio.add_mic("m1", "Mic One");
  std::shared_ptr<MicBlockQueue> stuck;
  rig.sides.start_worker = [&](MicWorkerRequest) {
    // A worker that never takes a block.
    StartedMicWorker started{std::nullopt, std::make_shared<MicBlockQueue>(kMicBlockQueueCapacity)};
    stuck = started.queue;
    return started;
  };
  rig.voice_test_log = true;
  // These come back in the last log line: fate 1, 12 blocks and 3 gate events.
  rig.sides.test_counters = [] { return VoiceTestCounters{1, 12, 3}; };
  auto context = rig.context();
  MicPipeline pipeline(context);
  pass(pipeline, rig.clock);
  // 16384 of a full scale of 32768 is the "loudest 0.500" in the log line below.
  rig.speak(16384);
  rig.voice.waiting = 1;
  rig.muted = true;
  const std::uint64_t before = rig.clock.now_unix_ms();
  // The wait happens inside this one pass on the fake clock; pass() would add its nap to the 1500
  // ms measured.
  pipeline.run_pass();
  EXPECT_EQ(rig.clock.now_unix_ms() - before, 1500U);
  EXPECT_TRUE(rig.logged("[voice] the talk key's release: the mic's worker didn't catch up in 1500 ms"));
  EXPECT_EQ(rig.voice.delivered, 1) << "the waiting activity goes after the wait";
  EXPECT_TRUE(rig.capture_paused());
  EXPECT_TRUE(rig.logged(
      "[voice-test] mic closed after 12 more blocks (3 gate events, loudest 0.500) of fate 1 (1 sent · 2 kept · 3 dropped)"));
}

TEST(MicPipeline, TheThreadEndsWhenTheStopFlagIsSet) {
  MicRig rig;
  rig.audio.add_mic("m1", "Mic One");
  auto context = rig.context();
  std::thread thread([&] { mic_pipeline_thread(context); });
  ASSERT_TRUE(eventually([&] { return rig.audio.streams_opened() == 1; }));
  EXPECT_EQ(rig.shared.live_pipelines.load(), 1U);
  // The flag is set before the wake, so the woken thread finds it.
  rig.stop = true;
  wake_mic_thread(rig.wake);
  thread.join();
  // Read after the join, when the thread can no longer change the count.
  EXPECT_EQ(rig.shared.live_pipelines.load(), 0U);
  EXPECT_FALSE(rig.audio.last_stream()->alive);
}

}  // namespace
}  // namespace lumo::voice::audio
