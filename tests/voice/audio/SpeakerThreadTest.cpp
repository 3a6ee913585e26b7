/*
 * Drives the speaker thread and its helpers against fake devices, mostly with the thread's loop
 * running on the test's own thread. SteppingClock turns each sleep into a jump of fake time
 * followed by a hook, and in that hook a test changes devices, raises stream errors or sets the
 * stop flag. ThreadRig joins that clock to the shared speaker objects, the fake audio system and
 * the recorders for analytics and events, which the test reads once the loop has returned. A hook
 * must set the stop flag at some point, or speaker_thread doesn't return. The last two tests start
 * a real thread on the system clock instead.
 */
#include "voice/audio/SpeakerThread.h"

#include "Eventually.h"
#include "SpeakerTestKit.h"
#include "platform/Analytics.h"
#include "store/EventSink.h"
#include "voice/audio/SpeakerFigures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace lumo::voice::audio {
namespace {

using namespace std::chrono_literals;

// A fake clock that runs a step of the test at every sleep, so the thread under test can be driven
// on the test's own thread.
class SteppingClock final : public base::Clock {
 public:
  base::WallTime wall_now() const override { return m_clock.wall_now(); }
  base::MonoTime mono_now() const override { return m_clock.mono_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    // Time moves before the hook runs, so a hook that reads the clock sees the end of the sleep.
    // With 50 ms ticks, the third call sees 150 ms.
    m_clock.sleep_for(duration);
    if (on_sleep) on_sleep();
  }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override {
    return m_clock.wait_until(cv, lock, deadline);
  }
  // Left empty, sleeps just advance the time. The hook runs inside the sleeping code, so what it
  // changes is seen as soon as the sleep returns.
  std::function<void()> on_sleep;
  testing::FakeClock m_clock;
};

struct Analytics final : platform::Analytics {
  void track_error(std::string_view area, std::string_view code, bool fatal, const nlohmann::ordered_json&) override {
    // Area, code and severity go into one string, so a single comparison checks all three:
    // "voice/playback_no_device/fatal" against "voice/output_stream_error" for one that isn't
    // fatal.
    errors.push_back(std::string(area) + "/" + std::string(code) + (fatal ? "/fatal" : ""));
  }
  std::vector<std::string> errors;
};

struct Events final : store::EventSink {
  void broadcast(std::string_view event, std::string payload) override {
    sent.push_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> sent;
};

// Plays nothing: no test calls the data callback, so playback figures have to be written by the
// test itself. The error callback is public so that a hook can raise stream errors through it.
class FakeStream final : public platform::AudioStream {
 public:
  FakeStream(platform::StreamConfig config, platform::PlaybackCallback data, platform::StreamErrorCallback error)
      : m_config(config), data(std::move(data)), error(std::move(error)) {}
  Result<void> play() override { return {}; }
  Result<void> pause() override { return {}; }
  platform::StreamConfig config() const override { return m_config; }
  std::uint64_t latency_ns() const override { return 0; }
  platform::StreamConfig m_config;
  platform::PlaybackCallback data;
  platform::StreamErrorCallback error;
};

class FakeSpeakers final : public platform::AudioSystem {
 public:
  std::string_view short_name() const override { return "FakeSpeakers"; }
  Result<std::vector<platform::AudioDevice>> devices(platform::AudioDirection) override { return speakers; }
  // The first entry is the default, so clearing the list means no speaker at all, while appending
  // a device leaves the default as it was.
  std::optional<platform::AudioDevice> default_device(platform::AudioDirection) override {
    if (speakers.empty()) return std::nullopt;
    return speakers.front();
  }
  Result<platform::StreamConfig> default_config(const platform::AudioDevice&) override {
    // Throws instead of returning an error Result, so the failure bypasses the ordinary
    // open-failed handling and unwinds the thread's function.
    if (broken) throw std::runtime_error("the layer broke");
    return config;
  }
  // The id alone picks the properties. Ids not listed here, such as the default "spk", have none,
  // which is a case the classification has to handle too.
  std::optional<platform::AudioEndpointProps> endpoint_properties(std::string_view id) override {
    if (id == "bt") return platform::AudioEndpointProps{.enumerator = "BTHENUM", .jack_subtype = {}, .form_factor = 3};
    if (id == "hdmi") return platform::AudioEndpointProps{.enumerator = "HDAUDIO", .jack_subtype = {}, .form_factor = 9};
    if (id == "usb") return platform::AudioEndpointProps{.enumerator = "USB", .jack_subtype = {}, .form_factor = 5};
    if (id == "jack") {
      return platform::AudioEndpointProps{
          .enumerator = "HDAUDIO", .jack_subtype = "{DFF21CE2-F70F-11D0-B917-00A0C9223196}", .form_factor = 10};
    }
    return std::nullopt;
  }
  std::optional<float> endpoint_volume(std::string_view) override { return std::nullopt; }
  bool is_system_echo_canceller(std::string_view) override { return false; }
  Result<std::unique_ptr<platform::AudioStream>> open_capture(const platform::AudioDevice&, const platform::StreamConfig&,
                                                              platform::CaptureCallback,
                                                              platform::StreamErrorCallback) override {
    return base::Error("no capture here");
  }
  Result<std::unique_ptr<platform::AudioStream>> open_playback(const platform::AudioDevice& device,
                                                               const platform::StreamConfig& stream_config,
                                                               platform::PlaybackCallback data,
                                                               platform::StreamErrorCallback error) override {
    // Recorded before the error check, so refused opens count as attempts too.
    opened.push_back(device.name);
    open_count.fetch_add(1);
    if (open_error) return *open_error;
    auto stream = std::make_unique<FakeStream>(stream_config, std::move(data), std::move(error));
    // The opened stream reports its own period, unlike the default configuration's 0. At 48000 Hz,
    // 480 frames are the 10.0 ms expected in the log line.
    stream->m_config.period_frames = 480;
    // Not owned: the stream belongs to the caller from here on, so this pointer is good only until
    // the caller drops it or another open replaces it.
    live = stream.get();
    return std::unique_ptr<platform::AudioStream>(std::move(stream));
  }
  Result<std::unique_ptr<platform::AudioDeviceWatch>> watch_devices(platform::AudioNoticeCallback) override {
    return base::Error("no notices here");
  }

  std::vector<platform::AudioDevice> speakers{{"spk", "TestSpeaker", "TestSpeaker", platform::AudioDirection::Playback}};
  Result<platform::StreamConfig> config = platform::StreamConfig{48000, 2, platform::SampleFormat::F32, 0};
  std::optional<base::Error> open_error;
  // A fault that escapes the layer: default_config throws.
  std::atomic<bool> broken{false};
  std::vector<std::string> opened;
  // Atomic because a test polls it while the real thread is opening; the plain list of names is
  // read just by tests that run the loop on their own thread.
  std::atomic<int> open_count{0};
  FakeStream* live = nullptr;
};

// The stepping clock comes first, so the speaker's objects can be made on it.
struct SteppingClockFirst {
  SteppingClock clock;
};

// Base classes are built in the order listed and before members. Were the clock a member, or the
// second base, the speaker objects would receive a reference to a clock not yet constructed.
struct ThreadRig : SteppingClockFirst, testkit::SpeakerThreadObjects {
  ThreadRig() : SpeakerThreadObjects(clock) {}

  FakeSpeakers audio;
  Analytics analytics;
  Events events;

  SpeakerThreadContext context() { return context_on(clock); }
  // Swaps the clock for the thread under test alone; the rig's own objects stay on the stepping
  // clock.
  SpeakerThreadContext context_on(base::Clock& on) { return SpeakerThreadObjects::context(audio, on, events, analytics); }
  std::uint64_t mono_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.mono_now().time_since_epoch()).count());
  }
};

TEST(SpeakerThread, BusySpeakerBacksOffAndNoSpeakerWaitsThirtySeconds) {
  struct Row {
    VoiceProblem problem;
    std::vector<std::uint64_t> waits_ms;
  };
  const Row rows[] = {
      {VoiceProblem::SpeakerBusy, {1000, 2000, 5000, 10000, 30000, 30000}},
      {VoiceProblem::SpeakerFailed, {1000, 2000, 5000, 10000, 30000, 30000}},
      {VoiceProblem::NoSpeaker, {30000, 30000, 30000}},
      {VoiceProblem::MicBlocked, {30000, 30000}},
  };
  for (const Row& row : rows) {
    // A new rig for each row, because a problem already told isn't told again and would hide the
    // next row's report.
    ThreadRig rig;
    auto context = rig.context();
    auto handles = rig.handles();
    rig.reply.samples.push_back(0.5f);
    std::uint32_t attempts = 0;
    // The attempt count carries over between calls and picks the wait: a busy speaker waits 1, 2,
    // 5, 10, then 30 s, and stays at 30 s. A missing speaker or a refused permission starts at 30
    // s.
    for (std::uint64_t wait : row.waits_ms) {
      const auto before = rig.mono_ms();
      // False means the wait ended without a stop, so the caller should try again.
      EXPECT_FALSE(report_speaker_error(context, handles, "playback_open_failed", row.problem, attempts));
      EXPECT_EQ(rig.mono_ms() - before, wait);
    }
    EXPECT_EQ(attempts, row.waits_ms.size());
    EXPECT_TRUE(rig.reply.samples.empty()) << "reply audio with no speaker to go to is thrown away";
    EXPECT_TRUE(rig.status.speaker_down.load());
    ASSERT_EQ(rig.analytics.errors, std::vector<std::string>{"voice/playback_open_failed/fatal"});
    ASSERT_EQ(rig.events.sent.size(), 1u) << "the user hears of a problem once";
    // The payload is JSON, so the text is sent as a quoted string.
    EXPECT_EQ(rig.events.sent[0],
              "lumo://voice-error " + nlohmann::ordered_json(voice_problem_text(row.problem)).dump());
    EXPECT_EQ(rig.log.lines(), std::vector<std::string>{"[voice] " + std::string(voice_problem_text(row.problem))});
  }
}

TEST(SpeakerThread, RetryWaitEndsWhenTheDevicesChangeOrTheVoiceStops) {
  ThreadRig rig;
  auto context = rig.context();
  auto handles = rig.handles();
  std::uint32_t attempts = 0;
  int sleeps = 0;
  rig.clock.on_sleep = [&] {
    // The wait is cut into 50 ms sleeps. A change in the third ends the 30 s wait at 150 ms, with
    // false: retry now.
    if (++sleeps == 3) rig.audio_changes.fetch_add(1);
  };
  auto before = rig.mono_ms();
  EXPECT_FALSE(report_speaker_error(context, handles, "playback_no_device", VoiceProblem::NoSpeaker, attempts));
  EXPECT_EQ(rig.mono_ms() - before, 150u);

  sleeps = 0;
  rig.clock.on_sleep = [&] {
    if (++sleeps == 2) rig.stop.store(true);
  };
  before = rig.mono_ms();
  // True tells the caller to end rather than retry. The stop comes in the second sleep, hence 100
  // ms.
  EXPECT_TRUE(report_speaker_error(context, handles, "playback_no_device", VoiceProblem::NoSpeaker, attempts));
  EXPECT_EQ(rig.mono_ms() - before, 100u);
  // A different problem is told again; the same one is not.
  EXPECT_EQ(rig.events.sent.size(), 1u);
  rig.stop.store(false);
  rig.clock.on_sleep = [&] { rig.stop.store(true); };
  report_speaker_error(context, handles, "playback_open_failed", VoiceProblem::SpeakerBusy, attempts);
  EXPECT_EQ(rig.events.sent.size(), 2u);
}

TEST(SpeakerThread, NoSpeakerIsReportedOnceAndRetriedEveryThirtySeconds) {
  ThreadRig rig;
  rig.audio.speakers.clear();
  std::vector<std::uint64_t> attempts_at;
  rig.clock.on_sleep = [&] {
    // Marks each sleep that ends on a whole 30 s of the clock. The third mark stops the loop, so
    // the run covers at least 60 s, during which one error and one event are expected.
    if (rig.audio.opened.empty() && rig.mono_ms() % 30000 == 0) attempts_at.push_back(rig.mono_ms());
    if (attempts_at.size() == 3) rig.stop.store(true);
  };
  auto context = rig.context();
  speaker_thread(context, rig.handles());
  EXPECT_EQ(rig.analytics.errors, std::vector<std::string>{"voice/playback_no_device/fatal"});
  EXPECT_EQ(rig.events.sent.size(), 1u);
  ASSERT_EQ(attempts_at.size(), 3u);
  EXPECT_EQ(attempts_at[1] - attempts_at[0], 30000u);
  EXPECT_TRUE(rig.status.speaker_down.load());
}

TEST(SpeakerThread, OpenFailuresPickTheProblemFromTheError) {
  struct Row {
    std::optional<base::Error> open_error;
    platform::SampleFormat format;
    VoiceProblem problem;
    std::string log_line;
  };
  const Row rows[] = {
      {base::Error("the sink is held by another program", base::ErrorKind::Busy), platform::SampleFormat::F32,
       VoiceProblem::SpeakerBusy, "[voice] the speaker didn't open: the sink is held by another program"},
      {base::Error("refused", base::ErrorKind::PermissionDenied), platform::SampleFormat::I16, VoiceProblem::MicBlocked,
       "[voice] the speaker didn't open: refused"},
      {std::nullopt, platform::SampleFormat::Unknown, VoiceProblem::SpeakerFailed,
       "[voice] the speaker didn't open: the device's sample format is not supported"},
  };
  for (const Row& row : rows) {
    ThreadRig rig;
    rig.audio.open_error = row.open_error;
    rig.audio.config = platform::StreamConfig{48000, 2, row.format, 0};
    // Stopping in the first sleep, which is the retry wait, limits each row to one attempt.
    rig.clock.on_sleep = [&] { rig.stop.store(true); };
    auto context = rig.context();
    speaker_thread(context, rig.handles());
    EXPECT_EQ(rig.analytics.errors, std::vector<std::string>{"voice/playback_open_failed/fatal"});
    ASSERT_EQ(rig.events.sent.size(), 1u);
    EXPECT_EQ(rig.events.sent[0], "lumo://voice-error " + nlohmann::ordered_json(voice_problem_text(row.problem)).dump());
    ASSERT_FALSE(rig.log.lines().empty());
    // The cause is logged first, ahead of the problem's text for the user.
    EXPECT_EQ(rig.log.lines()[0], row.log_line);
  }
}

TEST(SpeakerThread, LostStreamReopensAfterItsBackOffAndUnderrunsKeepIt) {
  ThreadRig rig;
  std::vector<std::uint64_t> opened_at;
  std::size_t seen_opens = 0;
  rig.clock.on_sleep = [&] {
    // A changed count means a stream was opened since the last sleep. The first sleep must come
    // after an open, since the other branch reads the last entry of opened_at.
    if (rig.audio.opened.size() != seen_opens) {
      seen_opens = rig.audio.opened.size();
      opened_at.push_back(rig.mono_ms());
      // Every stream first underruns (kept), then loses its device 100 ms later.
      rig.audio.live->error({platform::StreamErrorKind::Underrun, "underrun"});
    } else if (rig.mono_ms() - opened_at.back() == 100) {
      rig.audio.live->error({platform::StreamErrorKind::DeviceLost, "the sink is gone"});
    }
    if (opened_at.size() == 4) rig.stop.store(true);
  };
  auto context = rig.context();
  speaker_thread(context, rig.handles());
  ASSERT_EQ(opened_at.size(), 4u);
  // Opened at t, lost at t + 100 (seen at the next 50 ms tick), then 1 s, 2 s, 5 s of back-off.
  EXPECT_EQ(opened_at[1] - opened_at[0], 150u + 1000u);
  // A successful open doesn't reset the back-off by itself: these streams live too briefly, so the
  // waits go on growing.
  EXPECT_EQ(opened_at[2] - opened_at[1], 150u + 2000u);
  EXPECT_EQ(opened_at[3] - opened_at[2], 150u + 5000u);
  const auto lines = rig.log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[gemini] output stream error: underrun"), 4);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[voice] the speaker stream stopped (device removed, changed or taken) — reopening"),
            3);
  EXPECT_EQ(lines[0], "[voice] speaker TestSpeaker: 48000 Hz · 2 ch · F32 · period 480 frames (10.0 ms)");
  EXPECT_EQ(rig.echo.speaker_generation.load(), 4u);
  // Four underruns and three losses: the fourth stream underruns, but the loop stops before it
  // loses its device.
  EXPECT_EQ(rig.analytics.errors.size(), 7u);  // output_stream_error, not fatal, for each error
  EXPECT_EQ(rig.analytics.errors[0], "voice/output_stream_error");
  EXPECT_TRUE(rig.events.sent.empty()) << "a stream that reopens is no problem for the user";
}

TEST(SpeakerThread, PickingAnotherSpeakerMovesAtOnceAndTheSameOneStays) {
  ThreadRig rig;
  rig.audio.speakers.push_back({"hdmi", "Monitor", "Monitor", platform::AudioDirection::Playback});
  int step = 0;
  rig.clock.on_sleep = [&] {
    ++step;
    if (step == 2) rig.audio_changes.fetch_add(1);  // the same speaker saved again
    if (step == 4) {
      // The surrounding spaces check that the saved name is trimmed before it is matched. A failed
      // assertion leaves just this hook, so step 6 still stops the loop.
      ASSERT_TRUE(rig.data.write_config_value("output_device", " Monitor "));
      rig.audio_changes.fetch_add(1);
    }
    if (step == 6) rig.stop.store(true);
  };
  auto context = rig.context();
  speaker_thread(context, rig.handles());
  EXPECT_EQ(rig.audio.opened, (std::vector<std::string>{"TestSpeaker", "Monitor"}));
  const auto lines = rig.log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[voice] speaker moves: TestSpeaker → Monitor"), 1);
  EXPECT_EQ(playing_speaker_name(rig.echo), "Monitor");
  EXPECT_EQ(rig.echo.lag.floor_ms.load(), 100u) << "a display's speaker lags by 100 ms at least";
}

TEST(SpeakerThread, PlayedReplyIsReportedOnceAfterItsAudioStopped) {
  ThreadRig rig;
  int step = 0;
  std::uint64_t reported_at = 0;
  rig.clock.on_sleep = [&] {
    ++step;
    // The thread zeroes the frame count when it reports, and this hook sees that one 50 ms sleep
    // later, hence the subtraction. Step 1 is left out because the count is still zero before any
    // playback.
    if (reported_at == 0 && rig.stats.frames_played.load() == 0 && step > 1) reported_at = rig.clock.now_unix_ms() - 50;
    if (step == 1) {
      // The callback played 3 s of reply audio at 48 kHz, the last of it now.
      rig.stats.frames_played.store(144000);
      rig.stats.last_audio_at.store(rig.clock.now_unix_ms());
      rig.stats.smallest_backlog_ms.store(120);
      rig.stats.largest_backlog_ms.store(480);
      rig.stats.gaps.store(2);
      rig.stats.lock_misses.store(1);
      rig.stats.echo_reference_dropped.store(1600);
      // Filling and clearing leaves an empty queue with large storage, the state in which the
      // thread should shrink it.
      rig.reply.samples.push_back(std::vector<float>(100000, 0.0f));
      rig.reply.samples.clear();
    }
    // Sixty ticks of 50 ms run well past the 1200 ms of silence that trigger the report, so a
    // second report would show up in the records.
    if (step == 60) rig.stop.store(true);
  };
  auto context = rig.context();
  speaker_thread(context, rig.handles());
  const std::uint64_t reported_after = reported_at - rig.stats.last_audio_at.load();
  EXPECT_GE(reported_after, 1200u);
  EXPECT_LT(reported_after, 1250u);
  const auto records = rig.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& fields = records[0];
  EXPECT_EQ(fields["ev"], "lumo_spoke");
  EXPECT_EQ(fields["played_ms"], 3000);
  // 1600 dropped samples make 100 ms, as the echo reference counts 16 samples per millisecond,
  // unlike the 48 of the playback: 144000 frames are 3000 ms.
  EXPECT_EQ(fields["ref_dropped_ms"], 100);
  EXPECT_EQ(fields["path"], "off");
  const auto lines = rig.log.lines();
  const auto report = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("[voice-play] reply played"); });
  ASSERT_NE(report, lines.end());
  EXPECT_EQ(*report,
            "[voice-play] reply played 3.0 s · queue 120–480 ms · gaps 2 (0 ms, longest 0 ms) · late chunks 0 · late "
            "callbacks 0 (worst 0 ms) · lock misses 1 · edges faded 0 (loudest 0.00) · dropped 0 ms · echo ref "
            "dropped 100 ms, slow frames 0 (worst 0.0 ms) · SUSPECT: gaps (audio came late), lock misses");
  EXPECT_EQ(rig.stats.frames_played.load(), 0u);
  // Back to the marker for "nothing measured" rather than 0, which would pass for a real smallest
  // backlog in the next reply.
  EXPECT_EQ(rig.stats.smallest_backlog_ms.load(), PlaybackStats::kNoBacklog);
  EXPECT_EQ(rig.reply.samples.capacity(), 65536u) << "the empty queue's storage comes down to about 2 s";
}

TEST(SpeakerThread, DeviceKindsGiveTheLagFloorAndTheFirstAudioAllowance) {
  FakeSpeakers audio;
  struct Row {
    const char* id;
    std::uint64_t floor;
    std::uint64_t allowance;
  };
  // The two results are independent: "usb" has no lag floor but the long allowance, "hdmi" the
  // reverse. "gone" has no properties and gets the same values as "jack".
  const Row rows[] = {{"bt", 250, 1500}, {"hdmi", 100, 150}, {"usb", 0, 1500}, {"jack", 0, 150}, {"gone", 0, 150}};
  for (const Row& row : rows) {
    const platform::AudioDevice device{row.id, row.id, row.id, platform::AudioDirection::Playback};
    SpeakerLag lag;
    // A leftover measurement from an earlier device, planted to show that classifying clears it
    // and starts the lag at the new floor.
    lag.measured_ms.store(77);
    const SpeakerLagTracker tracker = classify_speaker_device(audio, device, lag);
    EXPECT_EQ(tracker.floor_ms, row.floor) << row.id;
    EXPECT_EQ(lag.floor_ms.load(), row.floor) << row.id;
    EXPECT_EQ(lag.lag_ms.load(), row.floor) << row.id;
    EXPECT_EQ(lag.measured_ms.load(), 0u) << row.id;
    EXPECT_EQ(classify_mic_device(audio, device), row.allowance) << row.id;
  }
}

TEST(SpeakerThread, ThreadEndsWhenStopped) {
  ThreadRig rig;
  // The real clock: the thread notices the stop within its 50 ms tick.
  auto context = rig.context_on(base::Clock::system());
  std::atomic<bool> done{false};
  std::thread thread = start_speaker_thread(context, rig.handles(), done);
  while (rig.audio.open_count.load() == 0) std::this_thread::yield();
  // Checked after the first open, when the thread is known to be running, so the later change can
  // be put down to the stop.
  EXPECT_FALSE(done.load());
  rig.stop.store(true);
  EXPECT_TRUE(testing::eventually([&] { return done.load(); }));
  // The mark doesn't replace the join: destroying a joinable std::thread ends the program, and the
  // rig must outlive the thread that uses it.
  thread.join();
  EXPECT_EQ(rig.audio.open_count.load(), 1);
}

TEST(SpeakerThread, AFaultThatEndsTheThreadStillMarksItDone) {
  ThreadRig rig;
  rig.audio.broken.store(true);
  auto context = rig.context_on(base::Clock::system());
  std::atomic<bool> done{false};
  std::thread thread = start_speaker_thread(context, rig.handles(), done);
  // Without the mark, a stop would wait out its whole bound and leave the thread detached.
  EXPECT_TRUE(testing::eventually([&] { return done.load(); }));
  thread.join();
  // No stop was requested, so it was the exception that ended the thread. It has to be caught
  // inside the thread, as one that escapes a std::thread terminates the process.
  EXPECT_FALSE(rig.stop.load());
  const auto lines = rig.log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[lumo] thread voice-speaker panicked: the layer broke"), lines.end());
}

}  // namespace
}  // namespace lumo::voice::audio
