/*
 * Drives the speaker's output callback and its helpers by hand, with a clock that moves only when
 * a test advances it, and compares buffers, counters and queues with worked-out numbers. Reply
 * samples at 24 kHz wait in the queue, are interpolated up to the device rate and pass through a
 * 96-frame delay line, which is what lets the last frames before a silence be faded. What was
 * played is then resampled to 16 kHz for the echo reference. One playback state carries the delay
 * line from call to call, so the order and number of callbacks in a test decide what it sees. The
 * last tests take the lag estimate, format conversion, interpolation and ring queue on their own.
 */
#include "voice/audio/SpeakerPlayback.h"

#include "SpeakerTestKit.h"
#include "voice/audio/SpeakerFigures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace lumo::voice::audio {
namespace {

using namespace std::chrono_literals;
using testkit::SpeakerRig;

// A non-zero fill shows that the callback overwrites the buffer: a sample it left alone would keep
// the fill value. Frames are interleaved, so the first channel of frame j is at j * channels.
std::vector<float> run_callback(PlaybackState& state, std::size_t frames, std::size_t channels = 2,
                                float fill = 0.0f) {
  std::vector<float> out(frames * channels, fill);
  speaker_output_callback(state, out.data(), out.size());
  return out;
}

// The output has three parts: 96 frames of zeros leaving the delay line, 96 frames of ramp, then
// full level. The ramp divides by 97, so it touches neither end: frame 96 gives 1/97, frame 191
// gives 96/97, and frame 192 is the first at 1.0.
TEST(SpeakerPlayback, FullScaleStartIsDelayedAndFadedIn) {
  SpeakerRig rig;
  auto state = rig.state();
  ASSERT_EQ(state->fade, 96u);
  rig.queue_reply(4800, 1.0f);
  const auto out = run_callback(*state, 480);
  for (std::size_t j = 0; j < 480; ++j) {
    const float expected = j < 96 ? 0.0f : j < 192 ? static_cast<float>((j - 95) / 97.0) : 1.0f;
    ASSERT_NEAR(out[j * 2], expected, 1e-6) << "frame " << j;
    ASSERT_EQ(out[j * 2], out[j * 2 + 1]) << "frame " << j;
  }
  EXPECT_EQ(rig.stats.edges_faded.load(), 1u);
  EXPECT_FLOAT_EQ(level_from_bits(rig.stats.loudest_edge_bits.load()), 1.0f);
  EXPECT_EQ(rig.stats.frames_played.load(), 480u);
  // The reply queue gives only what the next buffer needs: 240 samples and the 2 after them.
  EXPECT_EQ(rig.reply.samples.size(), 4800u - 242u);
  // The two samples read ahead still count as backlog, so the figure is 4560 samples, or 190 ms,
  // and not 4558.
  EXPECT_EQ(rig.stats.smallest_backlog_ms.load(), (4800u - 240u) * 1000 / 24000);
}

// The first callback uses up the whole reply but can emit only 384 of its 480 frames. The other 96
// wait in the delay line until the second callback finds the queue empty, and only then is it
// known that they must be faded.
TEST(SpeakerPlayback, EndOfAudioFadesOutBeforeTheSilence) {
  SpeakerRig rig;
  auto state = rig.state(48000, 1);
  rig.queue_reply(240, 0.5f);  // 480 frames at 48 kHz
  std::vector<float> played = run_callback(*state, 480, 1);
  const auto tail = run_callback(*state, 480, 1);
  played.insert(played.end(), tail.begin(), tail.end());
  // The audio reaches the speaker 96 frames late and its last 96 frames ramp down to 0.
  EXPECT_EQ(played[95], 0.0f);
  EXPECT_NEAR(played[480], 0.5f * 95 / 96, 1e-6);  // first frame of the fade-out (audio frame 384)
  EXPECT_EQ(played[575], 0.0f);                     // the last audio frame is silent
  EXPECT_EQ(played[576], 0.0f);
  EXPECT_GT(rig.stats.audio_ended_at.load(), 0u);
  // One edge for the start of the reply and one for its end.
  EXPECT_EQ(rig.stats.edges_faded.load(), 2u);
}

// A silence counts as a gap up to and including 400 ms, and only if the cut flag was not set.
// Callbacks don't move the clock, so the measured silence is exactly what the row advances.
TEST(SpeakerPlayback, GapsCountOnlyShortSilencesThatWereNotCut) {
  struct Row {
    std::chrono::milliseconds silence;
    bool cut;
    std::uint32_t gaps;
    std::uint64_t gap_ms;
  };
  const Row rows[] = {{300ms, false, 1, 300}, {400ms, false, 1, 400}, {401ms, false, 0, 0}, {100ms, true, 0, 0}};
  for (const Row& row : rows) {
    SpeakerRig rig;
    auto state = rig.state();
    rig.queue_reply(240, 0.01f);
    run_callback(*state, 480);
    run_callback(*state, 480);  // the end of audio leaves the delay line here
    ASSERT_EQ(rig.stats.gaps.load(), 0u);
    rig.clock.advance(row.silence);
    if (row.cut) rig.stats.cut.store(1);
    // The gap is judged when audio starts again, so the clock and the cut flag must be set before
    // this reply is queued and played.
    rig.queue_reply(240, 0.01f);
    run_callback(*state, 480);
    EXPECT_EQ(rig.stats.gaps.load(), row.gaps) << row.silence.count();
    EXPECT_EQ(rig.stats.gap_total_ms.load(), row.gap_ms) << row.silence.count();
    EXPECT_EQ(rig.stats.cut.load(), 0u) << "the start of audio takes the cut flag";
  }
}

// The callbacks come 100 ms apart, far beyond the 22 ms limit used for 480 frames, yet none is
// late: lateness is counted only while audio plays. The backlog figure also keeps its initial
// marker, since no reply was there to measure.
TEST(SpeakerPlayback, EmptyQueueIsSilenceAndCountsNothing) {
  SpeakerRig rig;
  auto state = rig.state();
  for (int i = 0; i < 5; ++i) {
    const auto out = run_callback(*state, 480, 2, 0.7f);
    for (float x : out) ASSERT_EQ(x, 0.0f);
    rig.clock.advance(100ms);
  }
  EXPECT_EQ(rig.stats.frames_played.load(), 0u);
  EXPECT_EQ(rig.stats.gaps.load(), 0u);
  EXPECT_EQ(rig.stats.late_callbacks.load(), 0u);
  EXPECT_EQ(rig.stats.smallest_backlog_ms.load(), PlaybackStats::kNoBacklog);
}

TEST(SpeakerPlayback, LateCallbacksAndLockMissesAreCountedWhilePlaying) {
  SpeakerRig rig;
  auto state = rig.state();
  rig.queue_reply(24000, 0.1f);
  run_callback(*state, 480);
  rig.clock.advance(10ms);  // 2 x 480 / 48000 s + 2 ms = 22 ms is the limit
  run_callback(*state, 480);
  EXPECT_EQ(rig.stats.late_callbacks.load(), 0u);
  rig.clock.advance(30ms);
  run_callback(*state, 480);
  EXPECT_EQ(rig.stats.late_callbacks.load(), 1u);
  // The worst figure is the whole 30 ms between callbacks, not the 8 ms beyond the limit.
  EXPECT_EQ(rig.stats.worst_late_callback_us.load(), 30000u);
  {
    // Another thread holds the reply queue: the callback plays what it has and never waits.
    std::promise<void> taken;
    std::promise<void> done;
    std::thread holder([&] {
      std::lock_guard busy(rig.reply.lock);
      taken.set_value();
      done.get_future().wait();
    });
    taken.get_future().wait();
    run_callback(*state, 480);
    done.set_value();
    holder.join();
  }
  EXPECT_EQ(rig.stats.lock_misses.load(), 1u);
}

// The first fill leaves 0.25 in the delay line. If that tail survived the change of layout, it
// would come out at the front of the mono buffer. The line is rebuilt as 96 samples, which is 96
// frames of one channel.
TEST(SpeakerPlayback, ChannelCountChangeResetsTheDelayLine) {
  SpeakerRig rig;
  auto state = rig.state(48000, 2);
  std::vector<float> out(480 * 2, 0.25f);
  voice_playback_fill(*state, out.data(), out.size(), 2, 480, 0, true, rig.clock.mono_now(), 1);
  // The held tail is audio now; a change to one channel throws it away.
  std::vector<float> mono(480, 0.0f);
  voice_playback_fill(*state, mono.data(), mono.size(), 1, 0, 0, true, rig.clock.mono_now(), 1);
  for (float x : mono) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(state->channels, 1u);
  EXPECT_EQ(state->held.size(), 96u);
}

// One float can't hold a stereo frame, so the fill has zero whole frames to write. It returns
// before touching the sample or the figures, even though the arguments announce a frame of audio.
TEST(SpeakerPlayback, BufferShorterThanOneFrameIsLeftAlone) {
  SpeakerRig rig;
  auto state = rig.state(48000, 2);
  rig.queue_reply(100, 0.3f);
  float out[1] = {0.9f};
  voice_playback_fill(*state, out, 1, 2, 1, 100, true, rig.clock.mono_now(), 1);
  EXPECT_EQ(out[0], 0.9f);
  EXPECT_EQ(rig.stats.frames_played.load(), 0u);
  EXPECT_EQ(state->smallest_callback, 0u);
}

// The two modes differ in what happens to the reply: hold keeps all 4800 samples for later, while
// silent mode drops the whole queue in one callback, not just the 240 samples a buffer needs. Hold
// runs first so that silent mode still has a full queue to empty.
TEST(SpeakerPlayback, HoldPlaysSilenceAndKeepsTheQueueSilentModeEmptiesIt) {
  SpeakerRig rig;
  auto state = rig.state();
  rig.queue_reply(4800, 0.5f);
  rig.hold.store(true);
  auto out = run_callback(*state, 480, 2, 0.3f);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(rig.reply.samples.size(), 4800u);
  EXPECT_EQ(rig.reference.appended.load(), 0u) << "no echo reference while the user holds the floor";

  rig.hold.store(false);
  rig.silent.store(true);
  out = run_callback(*state, 480, 2, 0.3f);
  for (float x : out) ASSERT_EQ(x, 0.0f);
  EXPECT_TRUE(rig.reply.samples.empty());
  EXPECT_GT(rig.reference.appended.load(), 0u) << "silent mode feeds the echo reference its silence";
  EXPECT_EQ(rig.stats.frames_played.load(), 0u);
}

TEST(SpeakerPlayback, EchoReferenceGetsTheFirstChannelAtSixteenKilohertzAndKeepsTwoSeconds) {
  SpeakerRig rig;
  auto state = rig.state();
  rig.queue_reply(48000, 0.5f);
  // The comparison uses the returned buffer, so the reference must include the delay and the
  // fade-in, as the speaker got them. With 132 zeros of history and a 265-tap filter, 480 frames
  // at 48 kHz give 116 samples in this first call, and 160 in each later one.
  const auto played = run_callback(*state, 480);
  // What the reference holds is the first channel of what played, through the voice's resampler.
  std::vector<float> left(480);
  for (std::size_t j = 0; j < 480; ++j) left[j] = played[j * 2];
  Resampler resampler = new_resampler(48000, 16000);
  std::vector<float> expected;
  resample_push(resampler, left, expected);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(rig.reference.appended.load(), expected.size());
  EXPECT_EQ(rig.audible_ms.load(), rig.clock.now_unix_ms());
  {
    std::lock_guard held(rig.reference.lock);
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(rig.reference.samples[i], expected[i]);
  }
  // Nobody reads the reference: what the 2 s cap drops is not counted.
  for (int i = 0; i < 250; ++i) run_callback(*state, 480);
  EXPECT_EQ(rig.reference.samples.size(), EchoReference::kMaxSamples);
  EXPECT_EQ(rig.stats.echo_reference_dropped.load(), 0u);
  rig.echo.reference_readers.store(1);
  run_callback(*state, 480);
  // The reference is already full, so the 160 new samples push out 160 old ones, and with a reader
  // present they count.
  EXPECT_EQ(rig.stats.echo_reference_dropped.load(), 160u);
  rig.echo_on.store(0);
  const auto before = rig.reference.appended.load();
  run_callback(*state, 480);
  EXPECT_EQ(rig.reference.appended.load(), before);
}

// The estimate is the mean latency rounded up to the next 10 ms, but never below the floor: 23
// gives 30, 40 stays 40, and a floor of 250 wins over 23.
TEST(SpeakerPlayback, LatencyEstimateIsFixedAtTheTwentiethCallback) {
  struct Row {
    std::uint64_t floor;
    std::uint64_t latency_ms;
    std::uint64_t estimate;
  };
  const Row rows[] = {{0, 23, 30}, {0, 40, 40}, {250, 23, 250}, {100, 0, 100}};
  for (const Row& row : rows) {
    SpeakerLag lag;
    lag.lag_ms.store(row.floor);
    SpeakerLagTracker tracker{.floor_ms = row.floor, .estimate_ms = row.floor};
    for (int i = 0; i < 19; ++i) {
      track_speaker_lag(tracker, {.callback_ns = 1'000'000'000ull * i, .buffer_ns = 1'000'000'000ull * i + row.latency_ms * 1'000'000}, lag);
      ASSERT_EQ(lag.lag_ms.load(), row.floor);
    }
    track_speaker_lag(tracker, {.callback_ns = 19'000'000'000ull, .buffer_ns = 19'000'000'000ull + row.latency_ms * 1'000'000}, lag);
    EXPECT_EQ(lag.lag_ms.load(), row.estimate) << row.floor << " " << row.latency_ms;
    EXPECT_EQ(lag.measured_ms.load(), row.latency_ms);
    // Later callbacks change nothing.
    track_speaker_lag(tracker, {.callback_ns = 20'000'000'000ull, .buffer_ns = 20'900'000'000ull}, lag);
    EXPECT_EQ(lag.lag_ms.load(), row.estimate);
  }
}

TEST(SpeakerPlayback, PlaybackTimeNeverGoesBackwards) {
  SpeakerLag lag;
  SpeakerLagTracker tracker;
  track_speaker_lag(tracker, {.callback_ns = 0, .buffer_ns = 50'000'000}, lag);
  // Taken at face value, a playback time of 0 would lie before each of these callbacks and give a
  // negative latency.
  for (int i = 1; i < 20; ++i) track_speaker_lag(tracker, {.callback_ns = 1'000'000ull * i, .buffer_ns = 0}, lag);
  // 50 ms, then 49, 48 ... 31 ms against the largest playback time seen: a mean of 40.5.
  EXPECT_EQ(lag.measured_ms.load(), 41u);
  EXPECT_EQ(lag.lag_ms.load(), 50u);
}

// Values are clamped, then cut towards zero: 1e-5 x 8388608 = 83.9 gives 83. NaN becomes silence,
// which is 32768 in the unsigned format. The 32-bit maximum is 8388607 x 256, the 24-bit limit
// scaled up, so 1.0 stops short of the largest int32.
TEST(SpeakerPlayback, DeviceFormatConversions) {
  using platform::SampleFormat;
  const float nan = std::nanf("");
  struct Row {
    float x;
    std::int16_t i16;
    std::uint16_t u16;
    std::int32_t i24;
    std::int32_t i32;
  };
  const Row rows[] = {
      {0.0f, 0, 32768, 0, 0},
      {0.5f, 16384, 49152, 4194304, 1073741824},
      {-0.5f, -16384, 16384, -4194304, -1073741824},
      {1.0f, 32767, 65535, 8388607, 2147483392},
      {2.0f, 32767, 65535, 8388607, 2147483392},
      {-1.0f, -32768, 0, -8388608, -2147483647 - 1},
      {-3.0f, -32768, 0, -8388608, -2147483647 - 1},
      {1e-5f, 0, 32768, 83, 21474},
      {-1e-5f, 0, 32768, -83, -21474},
      {nan, 0, 32768, 0, 0},
  };
  for (const Row& row : rows) {
    // No row expects 7, so a conversion that wrote nothing would fail.
    std::int16_t i16 = 7;
    std::uint16_t u16 = 7;
    std::int32_t i24 = 7;
    std::int32_t i32 = 7;
    float f32 = 7;
    convert_to_device(&row.x, 1, SampleFormat::I16, &i16);
    convert_to_device(&row.x, 1, SampleFormat::U16, &u16);
    convert_to_device(&row.x, 1, SampleFormat::I24In32, &i24);
    convert_to_device(&row.x, 1, SampleFormat::I32, &i32);
    convert_to_device(&row.x, 1, SampleFormat::F32, &f32);
    EXPECT_EQ(i16, row.i16) << row.x;
    EXPECT_EQ(u16, row.u16) << row.x;
    EXPECT_EQ(i24, row.i24) << row.x;
    EXPECT_EQ(i32, row.i32) << row.x;
    // Floats pass through unchanged, 2.0 and NaN included. The bytes are compared because NaN is
    // not equal to itself.
    EXPECT_EQ(std::memcmp(&f32, &row.x, sizeof f32), 0) << row.x;
  }
}

TEST(SpeakerPlayback, DataCallbackConvertsForItsFormatAndEstimatesTheLag) {
  SpeakerRig rig;
  std::shared_ptr<PlaybackState> state = rig.state(48000, 1);
  rig.queue_reply(24000, 0.5f);
  auto callback = speaker_data_callback(state, SpeakerLagTracker{}, platform::SampleFormat::I16);
  std::vector<std::int16_t> device(480, 99);
  for (int i = 0; i < 20; ++i) {
    platform::AudioBuffer buffer{device.data(), device.size(), platform::SampleFormat::I16};
    callback(buffer, {.callback_ns = 10'000'000ull * i, .buffer_ns = 10'000'000ull * i + 23'000'000});
  }
  // By the last of the 20 buffers the fade-in is long over, so the first sample is 0.5 x 32768.
  EXPECT_EQ(device[0], 16384);
  EXPECT_EQ(rig.echo.lag.lag_ms.load(), 30u);
  EXPECT_EQ(rig.echo.lag.measured_ms.load(), 23u);
  const auto lines = rig.log.lines();
  ASSERT_EQ(lines.size(), 1u) << "the callback thread's priority is logged once";
  EXPECT_EQ(lines[0],
            "[voice-play] speaker thread: real-time priority refused — it runs at normal priority (a busy CPU can make it late)");
}

// Position is the fraction of a sample already passed at the front of the queue, and it must
// survive between buffers or each boundary would click.
TEST(SpeakerPlayback, ReadResampledInterpolatesAndKeepsTheFraction) {
  SampleQueue queue;
  queue.push_back(0.2f);
  queue.push_back(0.6f);
  double position = 0.5;
  float out[4] = {9, 9, 9, 9};
  EXPECT_EQ(read_resampled(queue, position, 1.0, 1, out), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.4f);
  // At position 1.5 there is no next sample to blend with, so the last one is held. The frames
  // after that are zeros and don't move the position: 2.5 less the 2 samples taken leaves 0.5.
  EXPECT_FLOAT_EQ(out[1], 0.6f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_TRUE(queue.empty());
  EXPECT_DOUBLE_EQ(position, 0.5);

  queue.push_back(std::vector<float>{0.0f, 1.0f, 0.0f});
  position = 0;
  float stereo[6];
  EXPECT_EQ(read_resampled(queue, position, 0.5, 2, stereo), 3u);
  EXPECT_FLOAT_EQ(stereo[2], 0.5f);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(stereo[2 * j], stereo[2 * j + 1]);
  // Three steps of 0.5 reach 1.5: one whole sample is dropped and 0.5 is kept.
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_DOUBLE_EQ(position, 0.5);

  // A silence of an odd number of frames at half rate, then a reply: it plays from its first
  // sample, as it would after any other silence.
  SampleQueue empty;
  position = 0;
  float silence[3];
  EXPECT_EQ(read_resampled(empty, position, 0.5, 1, silence), 0u);
  // Had the silence moved the position to 1.5, the leftover 0.5 would make the reply start at 0.5
  // instead of 0.25.
  EXPECT_DOUBLE_EQ(position, 0.0);
  empty.push_back(std::vector<float>{0.25f, 0.75f});
  float reply[2];
  EXPECT_EQ(read_resampled(empty, position, 0.5, 1, reply), 2u);
  EXPECT_FLOAT_EQ(reply[0], 0.25f);
  EXPECT_FLOAT_EQ(reply[1], 0.5f);
}

// Capacities are powers of two. After 90 of 100 samples are dropped, the next 100 run past the end
// of the 128-slot ring, and indexes must still count from the oldest sample.
TEST(SpeakerPlayback, SampleQueueWrapsAndShrinks) {
  SampleQueue queue;
  std::vector<float> in(100);
  for (int i = 0; i < 100; ++i) in[i] = static_cast<float>(i);
  queue.push_back(in);
  EXPECT_EQ(queue.capacity(), 128u);
  EXPECT_EQ(queue.drop_front(90), 90u);
  queue.push_back(in);  // wraps round the ring without growing
  EXPECT_EQ(queue.capacity(), 128u);
  ASSERT_EQ(queue.size(), 110u);
  EXPECT_EQ(queue[9], 99.0f);
  EXPECT_EQ(queue[10], 0.0f);
  // Growing a ring that wraps keeps its samples in order.
  queue.push_back(std::vector<float>(30, 100.0f));
  EXPECT_EQ(queue.capacity(), 256u);
  ASSERT_EQ(queue.size(), 140u);
  EXPECT_EQ(queue[0], 90.0f);
  EXPECT_EQ(queue[9], 99.0f);
  EXPECT_EQ(queue[10], 0.0f);
  EXPECT_EQ(queue[109], 99.0f);
  EXPECT_EQ(queue[110], 100.0f);
  SampleQueue to;
  // Asking for more than the queue holds moves what is there and returns that count.
  EXPECT_EQ(queue.move_front_to(to, 500), 140u);
  EXPECT_EQ(to[109], 99.0f);
  to.push_back(std::vector<float>(70000, 1.0f));
  to.clear();
  // The argument is a number of samples to leave room for, so the ring shrinks to 65536, the
  // smallest power of two that holds 48,000.
  to.shrink_to(48000);
  EXPECT_EQ(to.capacity(), 65536u);
}

}  // namespace
}  // namespace lumo::voice::audio
