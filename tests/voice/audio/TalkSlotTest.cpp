/*
 * Drives a talk-key slot through presses, releases and batches of gate events, and checks what it
 * keeps, delivers or drops. A press buffers events until it goes live, is released or is dropped
 * as a tap. A live press sends its buffer on with the first batch captured while open, whereas a
 * release waits for take_release_to_flush. The slot works on a clock, epoch counters and speech
 * flags that the fixture owns, so tests read its side effects there directly. Time moves just
 * through clock.advance, which lets the two-second age limit be checked to the millisecond.
 */
#include "voice/audio/TalkSlot.h"

#include "FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumo::voice {
namespace {

using audio::GateEvent;
using std::chrono::milliseconds;

// The content is filler, since the tests compare just the sizes and order of events.
GateEvent audio_of(std::size_t bytes) { return GateEvent::audio(std::vector<std::uint8_t>(bytes, 1)); }

// Kinds and sizes of a batch, compactly: "S", "E", or the audio's byte count.
std::vector<std::string> shape(const std::vector<GateEvent>& events) {
  std::vector<std::string> out;
  for (const GateEvent& e : events) {
    switch (e.kind) {
      case GateEvent::Kind::ActivityStart: out.push_back("S"); break;
      case GateEvent::Kind::ActivityEnd: out.push_back("E"); break;
      case GateEvent::Kind::Audio: out.push_back(std::to_string(e.pcm.size())); break;
    }
  }
  return out;
}

// The fixture is itself the slot's microphone waker, so wake-ups are counted without a real
// microphone thread.
struct TalkSlotTest : ::testing::Test, audio::MicWaker {
  void wake_mic() override { ++wakes; }

  testing::FakeClock clock;
  audio::TalkEpoch epoch;
  live::VoiceActivityFlags flags;
  std::atomic<bool> held{false};
  int wakes = 0;
  // Declared after the clock, epoch, flags and held members it is given, because members are built
  // in declaration order and destroyed in reverse.
  TalkSlot slot{clock, epoch, flags, held, *this};
  std::vector<std::vector<GateEvent>> delivered;
  int barge_ins = 0;

  // The default block stands for sound captured and handed over unmuted. Both callbacks just
  // record, so a test can tell a batch sent on from one kept in the slot, and count barge-ins.
  SlotOutcome hand(std::vector<GateEvent> events, SlotDelivery block = {}) {
    return slot.hand_gate_events(
        std::move(events), block, [this](std::vector<GateEvent> batch) { delivered.push_back(std::move(batch)); },
        [this] { ++barge_ins; });
  }
  // Takes -1 as a speech start, -2 as a speech end and other values as a byte count: {-1, 1024,
  // -2} becomes a start, 1,024 bytes of audio and an end. Being static, it also serves the plain
  // tests that have no fixture.
  static std::vector<GateEvent> batch(std::initializer_list<int> sizes) {
    std::vector<GateEvent> out;
    for (int s : sizes) out.push_back(s == -1 ? GateEvent::activity_start() : s == -2 ? GateEvent::activity_end({}) : audio_of(s));
    return out;
  }
  // Masks out the slot's own bit, so other bits set in the same word don't affect the answer.
  bool slot_speech_open() const { return (flags.speech_bits.load() & live::kSpeechOpenInTalkSlot) != 0; }
};

constexpr int S = -1;
constexpr int E = -2;

// The budget works out at 32 bytes per millisecond: (200 + 250) * 32 = 14,400.
TEST(TalkSlotBudget, PrerollBudgetIsTheWaitPlusAQuarterSecond) {
  EXPECT_EQ(talk_preroll_budget(200), 14'400u);
  EXPECT_EQ(talk_preroll_budget(500), 24'000u);
  EXPECT_EQ(talk_preroll_budget(2000), 72'000u);
}

// Once one chunk fails to fit, later audio goes too, even if it would fit by itself. Here the
// second 600 would make 1,200 and is dropped; the 100 would make just 700 but is dropped as well,
// so the kept audio has no hole.
TEST(TalkSlotBudget, AudioPastTheBudgetIsDroppedButStartsAndEndsStay) {
  std::vector<GateEvent> events;
  buffer_gate_events(events, TalkSlotTest::batch({600, E, 600, 100, S}), 1000);
  EXPECT_EQ(shape(events), (std::vector<std::string>{"600", "E", "S"}));
}

TEST_F(TalkSlotTest, APressSetsTheFlagsAndTheEpochs) {
  slot.talk_key_pressed(500);
  EXPECT_EQ(slot.state(), TalkSlotState::Pressed);
  EXPECT_TRUE(slot.waiting());
  EXPECT_TRUE(slot.held());
  EXPECT_EQ(epoch.epoch.load(), 1u);
  EXPECT_EQ(epoch.press_epoch.load(), 1u);
  EXPECT_EQ(wakes, 1);

  // A tap: nothing is kept, the press epoch ends.
  hand(batch({S, 1024}), {.captured_muted = true, .muted_now = true});
  slot.drop_pending_talk_tap();
  EXPECT_EQ(slot.state(), TalkSlotState::Idle);
  EXPECT_FALSE(slot.waiting());
  EXPECT_FALSE(slot.held());
  EXPECT_FALSE(slot_speech_open());
  EXPECT_EQ(epoch.epoch.load(), 2u);
  EXPECT_EQ(epoch.press_epoch.load(), 0u);
  EXPECT_FALSE(slot.take_release_to_flush());
  EXPECT_TRUE(delivered.empty());
}

TEST_F(TalkSlotTest, ReleaseOnAnIdleSlotAnswersFalseAndWakesNobody) {
  EXPECT_FALSE(slot.release_talk_press());
  EXPECT_FALSE(slot.talk_press_live());
  EXPECT_EQ(wakes, 0);
  EXPECT_EQ(epoch.epoch.load(), 0u);
}

TEST_F(TalkSlotTest, EndingATurnOnAnIdleSlotMakesAnEmptyReleaseStampedNow) {
  slot.end_talk_turn();
  EXPECT_EQ(slot.state(), TalkSlotState::Released);
  EXPECT_TRUE(slot.talk_release_pending());
  std::optional<TalkRelease> release = slot.take_release_to_flush();
  ASSERT_TRUE(release);
  EXPECT_EQ(release->released_at, clock.now_unix_ms());
  EXPECT_TRUE(release->events.empty());
  EXPECT_EQ(slot.state(), TalkSlotState::Idle);
}

TEST_F(TalkSlotTest, ThePrerollIsKeptWithinItsBudgetMutedOrNot) {
  slot.talk_key_pressed(200);  // 14,400 bytes
  EXPECT_EQ(hand(batch({S, 1024, 1024}), {.captured_muted = true, .muted_now = true}), SlotOutcome::Kept);
  EXPECT_TRUE(slot_speech_open());
  std::vector<int> audio(14, 1024);  // 14,336 more bytes: only 12 fit beside the 2,048 held
  std::vector<GateEvent> more;
  for (int n : audio) more.push_back(audio_of(n));
  more.push_back(GateEvent::activity_end({}));
  EXPECT_EQ(hand(std::move(more)), SlotOutcome::Kept);
  EXPECT_FALSE(slot_speech_open());
  ASSERT_TRUE(slot.release_talk_press());
  std::optional<TalkRelease> release = slot.take_release_to_flush();
  ASSERT_TRUE(release);
  std::size_t bytes = 0;
  for (const GateEvent& e : release->events) bytes += e.pcm.size();
  // Fourteen chunks make 14,336 bytes, 64 under the budget; a fifteenth would reach 15,360.
  EXPECT_EQ(bytes, 14 * 1024u);
  EXPECT_EQ(shape(release->events).front(), "S");
  EXPECT_EQ(shape(release->events).back(), "E");
  EXPECT_TRUE(delivered.empty());
}

TEST_F(TalkSlotTest, ALivePressSendsThePrerollFirstOnceTheMicrophoneIsOpen) {
  slot.talk_key_pressed(500);
  hand(batch({S, 1024}), {.captured_muted = true, .muted_now = true});
  ASSERT_TRUE(slot.talk_press_live());
  EXPECT_EQ(wakes, 1);  // going live wakes nobody
  // Still muted: kept, with no budget.
  EXPECT_EQ(hand(batch({1024, 1024}), {.captured_muted = true, .muted_now = false}), SlotOutcome::Kept);
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(hand(batch({1024})), SlotOutcome::Delivered);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(shape(delivered[0]), (std::vector<std::string>{"S", "1024", "1024", "1024", "1024"}));
  EXPECT_EQ(slot.state(), TalkSlotState::Idle);
  // The speech has no end yet, but the bit covers speech held in the slot, and the slot is now
  // empty.
  EXPECT_FALSE(slot_speech_open());
  // Then live speech goes straight on.
  EXPECT_EQ(hand(batch({1024, E})), SlotOutcome::Delivered);
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(TalkSlotTest, AReleasedSlotBuffersUntilItExpires) {
  slot.talk_key_pressed(500);
  hand(batch({S, 1024}), {.captured_muted = true, .muted_now = true});
  ASSERT_TRUE(slot.release_talk_press());
  EXPECT_FALSE(slot.held());
  EXPECT_EQ(epoch.epoch.load(), 2u);
  EXPECT_EQ(epoch.press_epoch.load(), 1u);  // the press's blocks in flight stay current

  clock.advance(milliseconds(1500));
  // Captured while open (the press's own speech arriving late): kept, with a barge-in.
  EXPECT_EQ(hand(batch({S, 1024}), {.speaker_recent = true}), SlotOutcome::Kept);
  // The count runs over the whole test, so 1 also shows that the muted batch during the press
  // raised no barge-in.
  EXPECT_EQ(barge_ins, 1);
  // Captured muted after the release: dropped.
  EXPECT_EQ(hand(batch({1024}), {.captured_muted = true, .muted_now = true}), SlotOutcome::Dropped);

  clock.advance(milliseconds(501));  // 2,001 ms after the release
  EXPECT_EQ(hand(batch({S, 1024})), SlotOutcome::Delivered);
  EXPECT_EQ(slot.state(), TalkSlotState::Idle);
  EXPECT_EQ(epoch.press_epoch.load(), 0u);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(shape(delivered[0]), (std::vector<std::string>{"S", "1024"}));  // the expired release is gone
}

TEST_F(TalkSlotTest, AReleasedSlotHoldsAtMostFourMillionBytes) {
  slot.end_talk_turn();
  std::vector<GateEvent> big;
  big.push_back(audio_of(3'999'000));
  // 3,999,000 + 2,000 passes 4,000,000, so the whole chunk is dropped rather than cut to fit. The
  // end event after it is still kept.
  big.push_back(audio_of(2'000));  // past the limit
  big.push_back(GateEvent::activity_end({}));
  EXPECT_EQ(hand(std::move(big)), SlotOutcome::Kept);
  std::optional<TalkRelease> release = slot.take_release_to_flush();
  ASSERT_TRUE(release);
  EXPECT_EQ(shape(release->events), (std::vector<std::string>{"3999000", "E"}));
}

TEST_F(TalkSlotTest, APressKeepsAnUnflushedReleaseForTheFlush) {
  slot.talk_key_pressed(500);
  hand(batch({S, 1024, E}), {.captured_muted = true, .muted_now = true});
  ASSERT_TRUE(slot.release_talk_press());
  clock.advance(milliseconds(300));
  slot.talk_key_pressed(500);  // before the flush took the first release
  EXPECT_TRUE(slot.talk_release_pending());  // the press moved the release aside
  EXPECT_EQ(slot.state(), TalkSlotState::Pressed);

  // 300 + 1,700 ms puts the release at exactly 2,000 ms, and the limit is inclusive.
  clock.advance(milliseconds(1700));  // 2,000 ms after the first release: still sent
  std::optional<TalkRelease> first = slot.take_release_to_flush();
  ASSERT_TRUE(first);
  EXPECT_EQ(shape(first->events), (std::vector<std::string>{"S", "1024", "E"}));
  EXPECT_FALSE(slot.take_release_to_flush());  // the second press is still pending
}

TEST_F(TalkSlotTest, AnOldReleaseIsNeverSent) {
  // Moved aside by a later press.
  slot.end_talk_turn();
  slot.talk_key_pressed(500);
  clock.advance(milliseconds(2001));
  EXPECT_FALSE(slot.take_release_to_flush());
  EXPECT_FALSE(slot.talk_release_pending());

  // Still in the slot when the flush comes late: the slot empties and nothing goes.
  slot.clear_talk_event();
  slot.end_talk_turn();
  hand(batch({S, 1024, E}));
  clock.advance(milliseconds(2001));
  EXPECT_FALSE(slot.take_release_to_flush());
  EXPECT_EQ(slot.state(), TalkSlotState::Idle);
  EXPECT_FALSE(slot_speech_open());
}

TEST_F(TalkSlotTest, TalkKeyInUseCountsReleasesUpToTwoSecondsOld) {
  EXPECT_FALSE(slot.talk_key_in_use());
  slot.talk_key_pressed(500);
  EXPECT_TRUE(slot.talk_key_in_use());
  ASSERT_TRUE(slot.release_talk_press());
  clock.advance(milliseconds(2000));
  EXPECT_TRUE(slot.talk_key_in_use());
  clock.advance(milliseconds(1));
  EXPECT_FALSE(slot.talk_key_in_use());

  // The same for a release moved to the pending list by a new press that was then dropped.
  slot.end_talk_turn();
  slot.talk_key_pressed(500);
  slot.drop_pending_talk_tap();
  clock.advance(milliseconds(2000));
  EXPECT_TRUE(slot.talk_key_in_use());
  clock.advance(milliseconds(1));
  EXPECT_FALSE(slot.talk_key_in_use());
}

TEST_F(TalkSlotTest, IdleDeliversOnlyWhatIsDeliverable) {
  EXPECT_EQ(hand(batch({S, 1024})), SlotOutcome::Delivered);
  // Either mute flag by itself is enough to drop a batch on an idle slot.
  EXPECT_EQ(hand(batch({1024}), {.muted_now = true}), SlotOutcome::Dropped);
  EXPECT_EQ(hand(batch({1024}), {.captured_muted = true}), SlotOutcome::Dropped);
  EXPECT_EQ(hand({}, {.captured_muted = true}), SlotOutcome::Kept);  // nothing to drop
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(TalkSlotTest, ClearDropsEverything) {
  slot.talk_key_pressed(500);
  hand(batch({S, 1024}), {.captured_muted = true, .muted_now = true});
  ASSERT_TRUE(slot_speech_open());
  slot.clear_talk_event();
  EXPECT_EQ(slot.state(), TalkSlotState::Idle);
  EXPECT_FALSE(slot_speech_open());
  EXPECT_FALSE(slot.held());
  // Unlike a release, which leaves the press epoch at 1 for blocks in flight, clearing ends it at
  // once. The main epoch moves once for the press and once for the clear.
  EXPECT_EQ(epoch.press_epoch.load(), 0u);
  EXPECT_EQ(epoch.epoch.load(), 2u);
  EXPECT_FALSE(slot.talk_release_pending());
}

}  // namespace
}  // namespace lumo::voice
