// The talk key's gestures through the whole talk key: the fake watch sends the key's events to the
// gesture thread, time moves only when the test moves it, and the microphone side is the
// program's own (its mute state and talk-key slot).
#include "TalkKeyRig.h"

#include "voice/audio/TalkSlot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

namespace lumo::voice::talkkey {
namespace {

using namespace std::chrono_literals;
using testing::key_down;
using testing::key_up;
using testing::TalkKeyRig;

// Each test gets a talk key of its own, already armed and with nothing pressed. The helpers wait
// for the gesture thread in real time, while the talk key's own deadlines run on the stepped
// clock.
class TalkKeyGesturesTest : public ::testing::Test {
 protected:
  explicit TalkKeyGesturesTest(nlohmann::ordered_json settings = {{"fn_key", true}}) : rig(std::move(settings)) {
    rig.start();
    // An EXPECT, as an ASSERT returns from its function and can't be used in a constructor.
    EXPECT_TRUE(rig.talk_key->armed());
  }
  void mute(bool muted) { rig.devices.set_mic_muted(muted); }
  // The key goes down; its two watchdogs are asleep when this returns.
  void press(platform::KeyCode code = 163) {
    // Read before the key goes down, or sleepers of this press could be in the baseline already.
    // Without the wait below, a test could step the clock before the deadlines are set. A failed
    // ASSERT here leaves press() only, not the test that called it.
    const std::size_t before = rig.clock.sleepers();
    rig.type(key_down(code));
    ASSERT_TRUE(rig.sleepers_reach(before + 2));
  }
  // The key goes up; the gesture thread has written its line, and acted on it, when this returns.
  void release(platform::KeyCode code = 163) {
    // Counted and not just searched for: in a test with several presses an earlier release line
    // would match at once.
    const std::size_t before = rig.count("[talk-key] released after");
    rig.type(key_up(code));
    ASSERT_TRUE(lumo::testing::eventually([&] { return rig.count("[talk-key] released after") > before; }));
    settle();
  }
  // The gesture thread acts after its line: waits until what it acts on has been still for 50 ms.
  void settle() {
    // A snapshot of all that a gesture may change: mute state, slot, release time, held flag and
    // wakes. A new effect of a release has to be added here, or settle() may return before it has
    // happened.
    const auto state = [&] {
      return std::tuple(rig.muted(), slot(), rig.voice_audio.talk_release_ms().load(),
                        rig.devices.mic_status().talk_key_active.load(), rig.wakes.load());
    };
    auto last = state();
    auto still_since = std::chrono::steady_clock::now();
    // Measured on the real clock, since the stepped one stands still here. Each change starts the
    // 50 ms over, so effects that come one after another are all waited for.
    while (std::chrono::steady_clock::now() - still_since < 50ms) {
      std::this_thread::sleep_for(2ms);
      if (auto now = state(); now != last) {
        last = now;
        still_since = std::chrono::steady_clock::now();
      }
    }
  }
  // Needs a log that isn't empty; arming has written lines by then. Call it after release(), which
  // waits for the line.
  std::string last_line() const { return rig.log.lines().back(); }
  TalkSlotState slot() { return rig.voice_audio.talk_slot().state(); }

  TalkKeyRig rig;
};

TEST_F(TalkKeyGesturesTest, HeldPastTheWaitWhileMutedTheMicOpensUntilTheRelease) {
  mute(true);
  press();
  EXPECT_EQ(slot(), TalkSlotState::Pressed);
  EXPECT_TRUE(rig.devices.mic_status().talk_key_active.load());
  // One millisecond short of the default wait the mic must still be closed; the single millisecond
  // that follows opens it.
  rig.clock.advance(499ms);
  EXPECT_TRUE(rig.muted());
  rig.clock.advance(1ms);
  EXPECT_TRUE(rig.saw("[talk-key] held alone 500 ms — mic on, pre-roll sent first, then live"));
  EXPECT_FALSE(rig.muted());
  EXPECT_EQ(slot(), TalkSlotState::Live);
  EXPECT_FALSE(rig.voice_audio.talk_slot().waiting());
  rig.clock.advance(300ms);
  release();
  EXPECT_EQ(last_line(), "[talk-key] released after 800 ms — the turn ends, mic off");
  EXPECT_TRUE(rig.muted());
  // A talk that was live ends in Released, unlike a press that sent nothing, which goes back to
  // Idle.
  EXPECT_EQ(slot(), TalkSlotState::Released);
  // The clock has not moved since the key went up, so the two times must be equal to the
  // millisecond.
  EXPECT_EQ(rig.voice_audio.talk_release_ms().load(), rig.clock.now_unix_ms());
  EXPECT_FALSE(rig.devices.mic_status().talk_key_active.load());
}

// The releases fall at 100, 500 and 700 ms. The first gap, 400 ms, is too wide, so the second tap
// counts as a new first one; the next gap, 200 ms, makes the pair and unmutes.
TEST_F(TalkKeyGesturesTest, ASecondTapWithin300msUnmutesAndTapsFurtherApartDoNot) {
  mute(true);
  press();
  rig.clock.advance(100ms);
  release();
  EXPECT_EQ(last_line(),
            "[talk-key] released after 100 ms — a tap while muted: nothing sent; tap again within 300 ms to keep the mic on");
  EXPECT_EQ(slot(), TalkSlotState::Idle);
  rig.clock.advance(300ms);  // 400 ms after the first release: another first tap
  press();
  rig.clock.advance(100ms);
  release();
  EXPECT_TRUE(last_line().ends_with("tap again within 300 ms to keep the mic on"));
  EXPECT_TRUE(rig.muted());
  rig.clock.advance(100ms);
  press();
  rig.clock.advance(100ms);  // 200 ms after the last release
  release();
  EXPECT_EQ(last_line(), "[talk-key] released after 100 ms — a double tap: the mic stays on");
  EXPECT_FALSE(rig.muted());
}

// The mic starts open, so there is no mute(true) here.
TEST_F(TalkKeyGesturesTest, WithTheMicOnATapMutesAndAHoldDoesNothing) {
  press();
  rig.clock.advance(100ms);
  release();
  EXPECT_EQ(last_line(), "[talk-key] released after 100 ms — a tap while the mic was on: muted");
  EXPECT_TRUE(rig.muted());
  // The tap has just muted the mic, and the hold below needs it on again.
  mute(false);
  press();
  // Well past the 500 ms wait, so the end of the wait must leave an open mic alone too.
  rig.clock.advance(1200ms);
  release();
  EXPECT_EQ(last_line(), "[talk-key] released after 1200 ms — held while the mic was on: nothing to do");
  EXPECT_FALSE(rig.muted());
}

TEST_F(TalkKeyGesturesTest, AnotherKeyDuringTheWaitMakesAShortcutAndNothingIsSent) {
  mute(true);
  press();
  rig.clock.advance(100ms);
  rig.type(key_down(65));
  // The gesture thread has to take in the other key before time moves on, or the end of the wait
  // could come first and open the mic.
  ASSERT_TRUE(lumo::testing::eventually([&] { return slot() == TalkSlotState::Idle; }));
  rig.type(key_up(65));
  // Now 600 ms after the press, past the wait: the shortcut must have cancelled it. Only the going
  // down of key 65 is counted, hence "1 other key" in the line.
  rig.clock.advance(500ms);
  EXPECT_TRUE(rig.muted());
  release();
  EXPECT_EQ(last_line(),
            "[talk-key] released after 600 ms — a shortcut (another key or click while it was down): nothing sent; 1 "
            "other key or click during the hold");
  EXPECT_TRUE(rig.muted());
}

TEST_F(TalkKeyGesturesTest, AShortcutWhileTalkingEndsTheTalk) {
  mute(true);
  press();
  rig.clock.advance(500ms);
  ASSERT_FALSE(rig.muted());
  rig.type(key_down(67));
  ASSERT_TRUE(rig.seen("[talk-key] a shortcut while talking (another key or click): ended early — mic off"));
  EXPECT_TRUE(rig.muted());
  // Ended early, the slot goes to Idle and not to Released, and the talk key's own release was not
  // needed for it.
  EXPECT_EQ(slot(), TalkSlotState::Idle);
}

class TalkKeyLongWaitTest : public TalkKeyGesturesTest {
 protected:
  TalkKeyLongWaitTest() : TalkKeyGesturesTest({{"fn_key", true}, {"talk_key_wait_ms", 2000}}) {}
};

TEST_F(TalkKeyGesturesTest, ReleasedBeforeTheWaitNothingIsSent) {
  mute(true);
  press();
  // Between the two limits: too long for a tap, which ends at 300 ms, and too short for the 500 ms
  // wait.
  rig.clock.advance(400ms);
  release();
  EXPECT_EQ(last_line(), "[talk-key] released after 400 ms — released before the wait was over: nothing sent");
  EXPECT_EQ(slot(), TalkSlotState::Idle);
}

TEST_F(TalkKeyLongWaitTest, AHoldOver300msIsNoTapEvenBeforeALongWait) {
  mute(true);
  press();
  // The tap limit does not grow with the wait: 350 ms is no tap though 1650 ms of the wait are
  // left.
  rig.clock.advance(350ms);
  release();
  EXPECT_EQ(last_line(), "[talk-key] released after 350 ms — released before the wait was over: nothing sent");
}

TEST_F(TalkKeyGesturesTest, TheLockScreenEndsAPressAtTheNextPoll) {
  mute(true);
  press();
  // The desktop changes halfway between two polls, so the poll 100 ms after the press is the first
  // to see it. One look is enough here, while a key found up during a live hold takes two.
  rig.clock.advance(50ms);
  rig.facts.ordinary_desktop = false;
  rig.clock.advance(50ms);
  EXPECT_TRUE(rig.saw("[talk-key] no release seen (lock screen, or another program took the keyboard) — the mic goes off"));
  EXPECT_EQ(slot(), TalkSlotState::Idle);
  EXPECT_TRUE(rig.muted());
  // Goes past the moment the wait would have ended, to show that the ended press can't open the
  // mic later.
  rig.clock.advance(500ms);
  EXPECT_FALSE(rig.saw("held alone"));
}

TEST_F(TalkKeyGesturesTest, ALostReleaseDuringALiveHoldMutesAfterTwoPollsUp) {
  mute(true);
  press();
  rig.clock.advance(500ms);
  ASSERT_FALSE(rig.muted());
  rig.facts.lift(163);  // its release never reaches the watch
  // The first poll that finds the key up does not end the talk; the second one does.
  rig.clock.advance(100ms);
  EXPECT_FALSE(rig.muted());
  rig.clock.advance(100ms);
  EXPECT_TRUE(rig.saw("[talk-key] no release seen (lock screen, or another program took the keyboard) — the mic goes off"));
  EXPECT_TRUE(rig.muted());
  EXPECT_EQ(slot(), TalkSlotState::Idle);
}

TEST_F(TalkKeyGesturesTest, AKeyUpAlreadyWhenTheWaitEndsDropsThePreroll) {
  mute(true);
  press();
  // The key is up for only the last 50 ms, too short for two polls, so it is the check at the end
  // of the wait that must notice it.
  rig.clock.advance(450ms);
  rig.facts.lift(163);
  rig.clock.advance(50ms);
  EXPECT_TRUE(rig.saw("[talk-key] not down any more at the end of the wait (a release not seen, or another desktop) — "
                      "the pre-roll is dropped"));
  EXPECT_TRUE(rig.muted());
  EXPECT_EQ(slot(), TalkSlotState::Idle);
}

TEST_F(TalkKeyGesturesTest, ANewPressAfterAMissedReleaseEndsTheOldOne) {
  mute(true);
  press();
  rig.facts.lift(163);
  // Down again with its release never reported: the watch reads it as up at this new down.
  const std::size_t before = rig.clock.sleepers();
  // Sent to the hook before facts shows the key as down. The other way round it would look like
  // auto-repeat of the first press, which makes no new one.
  rig.hook().key_input(key_down(163));
  rig.facts.press(163);
  ASSERT_TRUE(rig.sleepers_reach(before + 2));
  EXPECT_TRUE(rig.saw("[talk-key] the last press's release was missed — it ended (DropPreroll)"));
  EXPECT_EQ(slot(), TalkSlotState::Pressed);
}

TEST_F(TalkKeyGesturesTest, WhileSettingsRecordAKeyPressesDoNothingAndALiveHoldEnds) {
  mute(true);
  press();
  rig.clock.advance(500ms);
  ASSERT_FALSE(rig.muted());
  // The live hold ends within this call: the mic is expected muted right after it, without any
  // step of time.
  rig.talk_key->set_recording(true);
  EXPECT_TRUE(rig.saw("[talk-key] the talk key changed, went off or is being recorded mid-press: ended early — mic off"));
  EXPECT_TRUE(rig.muted());
  // The key is still down from the ended hold. It has to go up first, or the next down would be a
  // repeat and not a press.
  rig.type(key_up(163));
  rig.type(key_down(163));
  ASSERT_TRUE(rig.seen("[talk-key] pressed while Settings → Voice records a new key: nothing done"));
  EXPECT_EQ(slot(), TalkSlotState::Idle);
  rig.talk_key->set_recording(false);
}

class TalkKeyRightAltTest : public TalkKeyGesturesTest {
 protected:
  TalkKeyRightAltTest() : TalkKeyGesturesTest({{"fn_key", true}, {"talk_key", "ralt"}}) {}
};

TEST_F(TalkKeyRightAltTest, EveryPressOfAnAltKeyIsMasked) {
  press(165);
  rig.clock.advance(100ms);
  release(165);
  press(165);
  // One mask for each press and none for the release between them. The second press counts while
  // it is still held.
  EXPECT_EQ(rig.facts.masked.load(), 2);
}

// No key event is involved: the call itself sets the flag and the time. The time reads 0 while
// held, and a second false with no true before it still moves it on, here from 1 s to 2 s.
TEST_F(TalkKeyGesturesTest, PushToTalkSetsTheHeldFlagAndTheReleaseTime) {
  rig.talk_key->push_to_talk(true);
  EXPECT_TRUE(rig.devices.mic_status().talk_key_active.load());
  EXPECT_EQ(rig.voice_audio.talk_release_ms().load(), 0u);
  rig.clock.advance(1s);
  rig.talk_key->push_to_talk(false);
  EXPECT_FALSE(rig.devices.mic_status().talk_key_active.load());
  EXPECT_EQ(rig.voice_audio.talk_release_ms().load(), rig.clock.now_unix_ms());
  rig.clock.advance(1s);
  rig.talk_key->push_to_talk(false);
  EXPECT_EQ(rig.voice_audio.talk_release_ms().load(), rig.clock.now_unix_ms());
}

}  // namespace
}  // namespace lumo::voice::talkkey
