/*
 * Feeds microphone blocks by hand into a FrameSink on a fake clock. The tests take the worker's
 * place and read the queue themselves. Sink and test share the queue, the atomics and the rig's
 * counters, so a test sets a value, hands in a block and reads the outcome back without waiting.
 * The two MicWake tests leave the sink aside and cover the wake-up flag and what muting does to
 * open activity bits.
 */
#include "voice/audio/CaptureStream.h"

#include "MicRig.h"
#include "base/Channel.h"
#include "voice/audio/MicOpen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lumo::voice::audio {
namespace {

using platform::AudioBuffer;
using platform::SampleFormat;

// One FrameSink with all it needs, built fresh for a test or a table row. The sink's initializer
// reads rig, priority and queue, so they must be declared before it.
struct SinkRig {
  testing::MicRig rig;
  NoThreadPriority priority;
  std::shared_ptr<MicBlockQueue> queue = std::make_shared<MicBlockQueue>(kMicBlockQueueCapacity);
  std::shared_ptr<FrameSink> sink = std::make_shared<FrameSink>(FrameSink{
      rig.clock, rig.log, rig.wake, std::make_shared<BlockSender>(queue), std::make_shared<MicWorkerProgress>(),
      std::make_shared<std::atomic<bool>>(false), std::make_shared<ResumeMark>(),
      std::make_shared<std::atomic<std::uint64_t>>(0), nullptr, rig.echo, rig.speaker_audible_ms, rig.muted,
      rig.epochs, rig.level, rig.figures, false, priority});

  std::uint64_t now_ns() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(rig.clock.mono_now().time_since_epoch()).count());
  }
};

TEST(CaptureStream, AfterAResumeStaleBlocksAreDroppedAndTheNextCarriesTheResumedFlag) {
  struct Row {
    const char* what;
    std::int64_t captured_before_cut_ms;  // negative: after the cut
    std::uint64_t arrives_after_first_ms;
    bool time_present;
    bool dropped;
  };
  const Row rows[] = {
      {"300 ms before, 10 ms after the first", 300, 10, true, true},
      {"2 s before", 2000, 0, true, false},
      {"300 ms before, 60 ms after the first", 300, 60, true, false},
      {"no capture time", 300, 0, false, false},
      {"after the cut", -5, 0, true, false},
  };
  for (const Row& row : rows) {
    SinkRig s;
    const std::uint64_t cut = s.now_ns();
    s.sink->resume->cut_ns = cut;
    s.sink->resume->resumed = 1;
    // This first block is dropped itself, so the queue is still empty when the row's own block
    // comes. It also starts the short window that separates the 10 ms row (dropped) from the 60 ms
    // row (kept).
    if (row.arrives_after_first_ms != 0) {
      mic_frames_in(*s.sink, {0.1F}, true, cut - 200'000'000);  // the first since the cut, stale
      s.rig.clock.advance(std::chrono::milliseconds(row.arrives_after_first_ms));
    }
    // A negative row relies on unsigned wrap-around: -5 ms becomes 2^64 - 5,000,000, and
    // subtracting that gives the cut plus 5,000,000 ns.
    const std::uint64_t captured = cut - static_cast<std::uint64_t>(row.captured_before_cut_ms * 1'000'000);
    mic_frames_in(*s.sink, {0.1F}, row.time_present, captured);
    const bool kept = s.queue->size() == 1;
    EXPECT_EQ(!kept, row.dropped) << row.what;
    if (kept) {
      EXPECT_EQ(s.sink->resume->cut_ns.load(), 0U) << row.what << ": a kept block ends the test";
      EXPECT_EQ(s.queue->try_recv()->flags, kMicBlockResumed) << row.what;
    }
  }
}

TEST(CaptureStream, TheLevelFollowsTheBlockAndAnEmptyBlockStillCountsAsAudio) {
  SinkRig s;
  mic_frames_in(*s.sink, std::vector<float>(480, 1.0F), true, 1);
  EXPECT_EQ(s.rig.level.load(), 1000U);
  mic_frames_in(*s.sink, std::vector<float>(480, 0.0F), true, 2);
  EXPECT_EQ(s.rig.level.load(), 0U);
  s.rig.level = 77;
  s.rig.clock.advance(std::chrono::milliseconds(20));
  // With no samples there is no level to measure, so the 77 stays, while the time of the last
  // audio still moves on by the 20 ms.
  mic_frames_in(*s.sink, {}, true, 3);
  EXPECT_EQ(s.rig.level.load(), 77U);
  EXPECT_EQ(s.sink->last_audio_ms->load(), s.rig.clock.now_unix_ms());
  EXPECT_EQ(s.rig.count_logged("[voice-play] mic thread: real-time priority refused — it runs at normal priority"), 1U);
}

TEST(CaptureStream, AFullQueueDropsBlocksWithoutWaitingAndTheNextCarriesTheDrops) {
  SinkRig s;
  // Nobody empties the queue, so blocks 0 to 127 fill its 128 places and 128, 129 and 130 are
  // dropped. The counts 1000 + i show which block a drop record was made from.
  for (int i = 0; i < 131; ++i) {
    s.rig.echo.count = 1000 + static_cast<std::uint64_t>(i);
    hand_block_to_worker(*s.sink, {0.0F}, i == 129 ? kMicBlockResumed : 0, 5);
  }
  EXPECT_EQ(s.rig.figures.dropped_blocks.load(), 3U);
  EXPECT_EQ(s.rig.count_logged("[voice] the mic's worker fell 128 blocks behind - blocks dropped"), 1U);
  EXPECT_EQ(s.sink->progress->blocks_sent.load(), 128U);

  ASSERT_TRUE(s.queue->try_recv());  // the worker catches up by one
  s.rig.echo.count = 2000;
  hand_block_to_worker(*s.sink, {0.0F}, 0, 6);
  auto all = s.queue->try_recv_all();
  const MicBlock& last = all.back();
  ASSERT_TRUE(last.drop_record);
  EXPECT_EQ(last.drop_record->dropped, 3U);
  // The count at the last dropped block, 1000 + 130.
  EXPECT_EQ(last.drop_record->echo_count, 1130U);
  EXPECT_EQ(last.flags, kMicBlockResumed) << "a dropped block's flags go with the next";
  // Dropped blocks use up sequence numbers too: 131 came before this one.
  EXPECT_EQ(last.sequence, 132U);
  EXPECT_EQ(last.echo_count, 2000U);
}

TEST(CaptureStream, ABufferInTheWrongFormatMarksTheStreamLost) {
  SinkRig s;
  // The callback expects I16 and gets F32: nothing is converted or queued, and the second bad
  // buffer adds no log line.
  auto callback = capture_data_callback(s.sink, SampleFormat::I16, 1);
  float samples[] = {0.5F};
  callback(AudioBuffer{samples, 1, SampleFormat::F32}, platform::StreamTime{});
  callback(AudioBuffer{samples, 1, SampleFormat::F32}, platform::StreamTime{});
  EXPECT_TRUE(s.sink->stream_lost->load());
  EXPECT_EQ(s.rig.count_logged("[gemini] input stream error: host supplied incorrect sample type"), 1U);
  EXPECT_EQ(s.queue->size(), 0U);
}

TEST(MicWake, AWakeUpBeforeTheNapEndsOnlyThatNap) {
  testing::MicRig rig;
  wake_mic_thread(rig.wake);
  wake_mic_thread(rig.wake);
  // Both earlier calls set the same flag, and this one wait takes it down.
  wait_for_mic_wake(rig.wake, rig.clock, 1000);
  EXPECT_FALSE(rig.wake.flag);
  EXPECT_EQ(rig.clock.now_unix_ms(), 1'700'000'000'000U) << "it returned at once";
}

TEST(MicWake, MutingWithNoTurnOpenSendsNoEndButClearsTheBits) {
  testing::MicRig rig;
  TurnFlags flags{rig.hold, rig.activity, rig.talk_key_held, rig.talk_release_ms};
  rig.activity = live::kActivityOpenAtVoice | live::kSpeechOpenInTalkSlot;
  // While the talk-key slot is occupied, only the open-at-voice bit may be cleared; the slot's bit
  // goes once a call finds the slot empty.
  rig.voice.slot_empty = false;
  end_activity_on_mute(rig.voice, flags, rig.clock, 1);
  EXPECT_EQ(rig.voice.ends, 0);
  EXPECT_TRUE(rig.voice.closes.empty());
  EXPECT_EQ(rig.activity.load(), live::kSpeechOpenInTalkSlot) << "speech waits in the talk-key slot";
  rig.voice.slot_empty = true;
  end_activity_on_mute(rig.voice, flags, rig.clock, 1);
  EXPECT_EQ(rig.activity.load(), 0);

  // A finished talk-key activity that opens a turn is delivered, then closed as a release.
  rig.voice.waiting = 1;
  rig.voice.opens_turn = true;
  end_activity_on_mute(rig.voice, flags, rig.clock, 1);
  EXPECT_EQ(rig.voice.delivered, 1);
  EXPECT_EQ(rig.voice.ends, 1);
  EXPECT_EQ(rig.voice.closes, std::vector<std::string>{"release"});
}

}  // namespace
}  // namespace lumo::voice::audio
