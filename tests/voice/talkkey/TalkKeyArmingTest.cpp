// Arming, re-arming and disarming the talk key from the settings, the watch refused, and the
// health thread's lines on stepped time.
#include "TalkKeyRig.h"

#include "voice/audio/TalkSlot.h"

#include <gtest/gtest.h>

namespace lumo::voice::talkkey {
namespace {

using namespace std::chrono_literals;
using testing::key_down;
using testing::key_up;
using testing::TalkKeyRig;
using Json = nlohmann::ordered_json;

// No window outranks Lumo's hook on this system: the line says nothing of administrator windows.
const std::string kArmedWatch =
    "[talk-key] armed: the hook thread started and the X server accepted the keyboard and mouse watch (XInput2 raw "
    "events)";

TEST(TalkKeyArmingTest, SwitchedOnItArmsWithItsLabelAndWaitThenOffItDisarms) {
  TalkKeyRig rig({{"fn_key", true}, {"talk_key", "keys:16+124"}, {"talk_key_wait_ms", 700}});
  // An elevated window is in front from before the start, and the second line must still be the
  // plain kArmedWatch.
  rig.facts.front_elevated = true;
  rig.start();
  ASSERT_TRUE(rig.talk_key->armed());
  const auto lines = rig.log.lines();
  // An ASSERT, since the next lines index the log: a shorter log would be read past its end. Lines
  // after the first two are allowed.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[lumo] talk key armed: Shift+F13 (hold 700 ms = talk, double-tap = keep on, tap = mute)");
  EXPECT_EQ(lines[1], kArmedWatch);

  rig.write_settings({{"fn_key", false}, {"talk_key", "keys:16+124"}});
  rig.talk_key->apply();
  EXPECT_FALSE(rig.talk_key->armed());
  // Two lines came from arming and two must come from disarming, so with exactly four lines these
  // are indexes 2 and 3. The order matters: the hooks are gone before the talk key reports itself
  // disarmed.
  const auto after = rig.log.lines();
  ASSERT_GE(after.size(), 4u);
  EXPECT_EQ(after[after.size() - 2], "[lumo] talk key: hooks removed");
  EXPECT_EQ(after.back(), "[lumo] talk key disarmed");

  // Armed again with an ordinary window in front; a press there works.
  rig.facts.front_elevated = false;
  // No talk_key is named here, so the Shift+F13 of the first settings does not carry over by way
  // of the test.
  rig.write_settings({{"fn_key", true}});
  rig.talk_key->apply();
  ASSERT_TRUE(rig.talk_key->armed());
  EXPECT_EQ(rig.log.lines().back(), kArmedWatch);
  // One install from start() and one from this apply(); the disarming in between adds none.
  EXPECT_EQ(rig.watches.installs, 2);
}

// Two changes to an armed talk key: a new wait alone must not write a line, while a new key must
// first end the press that is live on the old one and only then be announced.
TEST(TalkKeyArmingTest, ANewWaitWhileArmedIsQuietAndANewKeyEndsALivePressFirst) {
  TalkKeyRig rig;
  rig.start();
  rig.devices.set_mic_muted(true);
  // Counted before the apply, so one extra line, such as a second "armed", fails the comparison
  // below.
  const std::size_t lines = rig.log.lines().size();
  rig.write_settings({{"fn_key", true}, {"talk_key_wait_ms", 300}});
  rig.talk_key->apply();
  EXPECT_EQ(rig.log.lines().size(), lines);

  // The baseline is read before the key goes down. The press adds two sleepers, and time may move
  // only once both sleep: a thread that worked out its deadline after the step would wait 300 ms
  // from the later time, and the hold would not be over.
  const std::size_t before = rig.clock.sleepers();
  rig.type(key_down(163));
  ASSERT_TRUE(rig.sleepers_reach(before + 2));
  rig.clock.advance(300ms);  // the new wait
  ASSERT_TRUE(rig.saw("[talk-key] held alone 300 ms"));
  ASSERT_FALSE(rig.muted());

  // The key is still down here. The wait stays at 300 ms, so the change of key alone is what ends
  // the press.
  rig.write_settings({{"fn_key", true}, {"talk_key_wait_ms", 300}, {"talk_key", "ralt"}});
  rig.talk_key->apply();
  // The last two lines show the order: the old press is ended, mic off, before the new label is
  // logged.
  const auto all = rig.log.lines();
  EXPECT_EQ(all[all.size() - 2], "[talk-key] the talk key changed, went off or is being recorded mid-press: ended early — mic off");
  EXPECT_EQ(all.back(), "[lumo] talk key now: Right Alt (300 ms)");
  EXPECT_TRUE(rig.muted());
  EXPECT_EQ(rig.voice_audio.talk_slot().state(), TalkSlotState::Idle);
  EXPECT_EQ(rig.talk_key->status().label, "Right Alt");
}

TEST(TalkKeyArmingTest, ARefusedWatchIsLoggedLeavesNothingArmedAndTheNextApplyArms) {
  TalkKeyRig rig;
  // Set before start(), because start() is what first tries to arm.
  rig.watches.refusal = "no XInput2 on this display";
  rig.start();
  EXPECT_FALSE(rig.talk_key->armed());
  // The whole log is compared, so the refusal must be its one line: no "armed" line may come
  // before or after it.
  EXPECT_EQ(rig.log.lines(), std::vector<std::string>{
                                 "[lumo] talk key: the X server refused the keyboard / mouse watch (no XInput2 on this display)"});
  rig.watches.refusal.reset();
  // The settings were not written again: a refused watch must be tried anew by an apply() with the
  // same settings.
  rig.talk_key->apply();
  EXPECT_TRUE(rig.talk_key->armed());
  EXPECT_TRUE(rig.saw("[lumo] talk key armed: Right Ctrl (hold 500 ms"));
}

// The watch goes away in the middle of a live talk. The microphone was opened by the hold, so the
// end of the watch has to mute it again, as no release can arrive any more.
TEST(TalkKeyArmingTest, AWatchThatEndsByItselfLeavesTheTalkKeyOffAndALivePressMuted) {
  TalkKeyRig rig;
  rig.start();
  rig.devices.set_mic_muted(true);
  const std::size_t before = rig.clock.sleepers();
  rig.type(key_down(163));
  ASSERT_TRUE(rig.sleepers_reach(before + 2));
  // The default wait is 500 ms, so this step ends it exactly and the mic is open when the watch
  // vanishes.
  rig.clock.advance(500ms);
  ASSERT_FALSE(rig.muted());

  rig.watches.vanish();
  ASSERT_TRUE(rig.seen("[lumo] talk key: hooks removed"));
  EXPECT_TRUE(rig.saw("[lumo] talk key: the key watch ended by itself (the display went away): the talk key is off "
                      "until it is armed again"));
  // Polled and not read once, since armed() may turn false a moment after the lines are logged.
  EXPECT_TRUE(lumo::testing::eventually([&] { return !rig.talk_key->armed(); }));
  EXPECT_TRUE(rig.muted());
  EXPECT_EQ(rig.voice_audio.talk_slot().state(), TalkSlotState::Idle);
  // Nothing is stuck: the next apply arms again.
  rig.talk_key->apply();
  EXPECT_TRUE(rig.talk_key->armed());
  // The install that vanished counts as the first; the apply after it makes the second.
  EXPECT_EQ(rig.watches.installs, 2);
}

TEST(TalkKeyArmingTest, AKeyOrSideButtonAnotherProgramHoldsIsReportedAndStillTalks) {
  TalkKeyRig rig;
  rig.facts.grabbed = {163, 91};  // Right Ctrl and the Windows key
  rig.watches.sides_held_elsewhere = 0b10;  // the second side button
  rig.start();
  ASSERT_TRUE(rig.talk_key->armed());
  // The Windows key is grabbed as well but is no part of the default talk key, so only Right Ctrl
  // is named.
  EXPECT_EQ(rig.log.lines().back(),
            "[talk-key] another program holds Right Ctrl: Lumo still hears the talk key, and that program acts on it too");
  EXPECT_TRUE(rig.talk_key->held_elsewhere());
  // Nothing was taken from that program, and the key still talks.
  rig.devices.set_mic_muted(true);
  const std::size_t before = rig.clock.sleepers();
  rig.type(key_down(163));
  ASSERT_TRUE(rig.sleepers_reach(before + 2));
  rig.clock.advance(500ms);
  EXPECT_FALSE(rig.muted());
  rig.type(key_up(163));
  ASSERT_TRUE(rig.seen("[talk-key] released after"));

  struct Case {
    const char* setting;
    std::vector<std::string> lines;  // after "talk key now: ..."
  };
  // The cases run in order on one rig, each replacing the key left by the one before. With the
  // mask 0b10, x1 finds its bit clear and x2 finds it set. For ctrl_win the expected line names
  // Super alone, though Right Ctrl is grabbed too.
  const Case cases[] = {
      {"ralt", {}},
      {"ctrl_win",
       {"[talk-key] another program holds Super: Lumo still hears the talk key, and that program acts on it too"}},
      {"x1", {}},
      {"x2",
       {"[talk-key] another program holds Mouse button X2: Lumo still hears it, but its presses reach that program "
        "too (they can't be kept from it)"}},
  };
  for (const Case& c : cases) {
    rig.write_settings({{"fn_key", true}, {"talk_key", c.setting}});
    // The index of the first line the apply will write. That one is "talk key now", so the lines
    // of the case start at from + 1; with one expected line the log grows by two.
    const std::size_t from = rig.log.lines().size();
    rig.talk_key->apply();
    const auto all = rig.log.lines();
    // Must stop the test on a mismatch: with no new line, begin() + from + 1 below would lie past
    // the end.
    ASSERT_EQ(all.size(), from + 1 + c.lines.size()) << c.setting;
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from) + 1, all.end()), c.lines)
        << c.setting;
    EXPECT_EQ(rig.talk_key->held_elsewhere(), !c.lines.empty()) << c.setting;
  }
  // The side button let go by the other program: the status follows at once.
  rig.watches.sides_held_elsewhere = 0;
  // No apply() comes between the change and this check, so the answer must follow the watch's
  // present state and not one remembered from arming.
  EXPECT_FALSE(rig.talk_key->held_elsewhere());
  rig.write_settings({{"fn_key", false}, {"talk_key", "x2"}});
  rig.talk_key->apply();
  EXPECT_FALSE(rig.talk_key->held_elsewhere());
}

TEST(TalkKeyArmingTest, SwitchedOffNothingStartsAndTheWindowsReportsAreIgnored) {
  TalkKeyRig rig(Json{{"fn_key", "true"}});  // only JSON true switches it on
  rig.start();
  EXPECT_FALSE(rig.talk_key->armed());
  EXPECT_EQ(rig.watches.installs, 0);
  // The report carries the present time, so it can't be ignored merely for being late: being
  // switched off has to be the reason. The empty log below shows that not even a line about
  // dropping it is written.
  rig.talk_key->window_key("main", 163, true, static_cast<double>(rig.clock.now_unix_ms()));
  rig.talk_key->window_blur();
  EXPECT_TRUE(rig.log.lines().empty());
}

TEST(TalkKeyArmingTest, HealthLinesForTheWindowInFrontAndInjectedTalkKeys) {
  TalkKeyRig rig;
  rig.start();
  // Gives the health thread a look at the ordinary window first, so that the elevated one is a
  // change. Each later change also gets 2 s, within which its line must come.
  rig.clock.advance(2s);
  rig.facts.front = 2;
  rig.facts.front_elevated = true;
  rig.clock.advance(2s);
  EXPECT_EQ(rig.count("[talk-key] the window in front runs as administrator: keys pressed there don't reach Lumo's "
                      "hook (the talk key can't work there)"),
            1u);
  rig.facts.front = 3;
  rig.facts.front_elevated = false;
  rig.clock.advance(2s);
  EXPECT_EQ(rig.count("[talk-key] the window in front isn't an administrator window: the talk key hears keys again"), 1u);

  // A release is used because injected presses are counted by their releases: a down and an up
  // together count once, so two ups make "2 times".
  platform::KeyInput injected = key_up(163);
  injected.injected = true;
  rig.hook().key_input(injected);
  rig.hook().key_input(injected);
  rig.clock.advance(2s);
  EXPECT_EQ(rig.count("[talk-key] ignored: another program injected the talk key (remote desktop, a macro or remapping "
                      "tool) — 2 times since the last such line"),
            1u);
  // This third one falls within a minute of the line above. It is kept for the next line and not
  // lost: after 60 s more it is reported as "1 time".
  rig.hook().key_input(injected);
  rig.clock.advance(2s);
  EXPECT_EQ(rig.count("[talk-key] ignored: another program injected"), 1u);  // at most one a minute
  rig.clock.advance(60s);
  EXPECT_EQ(rig.count("— 1 time since the last such line"), 1u);
  // These totals run from arming and are not reset by the lines above: 2 + 1 injected releases
  // give 3 key events and 3 injected.
  EXPECT_TRUE(rig.saw("[talk-key] hooks alive: 3 key and 0 mouse events since armed; other keys' events 0 counted, 0 "
                      "ignored as injected (not named); the talk key's keys pressed 0 times without making a talk-key "
                      "press (alone or in a shortcut), 3 times injected by another program (ignored); 0 events dropped"));
}

// The tick moves as if the user were typing while the watch gets no event, which is what the
// warning looks for. The warning is due after 60 s of that, then not again until 300 s have
// passed.
TEST(TalkKeyArmingTest, InputWhileTheWatchHearsNothingWarnsAtMostEvery300s) {
  TalkKeyRig rig;
  std::uint64_t tick = 0;
  rig.facts.set_tick(tick);
  rig.start();
  const auto typing_for = [&](std::chrono::seconds span) {
    for (auto passed = 0s; passed < span; passed += 2s) {
      // The tick changes before time moves, so the health thread finds new input when it wakes in
      // this step. A span of 58 s makes 29 such steps.
      rig.facts.set_tick(++tick);
      rig.clock.advance(2s);
    }
  };
  const std::string warning =
      "[talk-key] Windows may have stopped calling Lumo's keyboard hook: turn Talk key off and on (for a minute the PC "
      "had keyboard or mouse input and Lumo's hooks saw none)";
  typing_for(58s);
  EXPECT_EQ(rig.count(warning), 0u);
  typing_for(2s);
  EXPECT_EQ(rig.count(warning), 1u);
  // Now at 300 s in all, only 240 s after the warning at 60 s, so it stays at one.
  typing_for(240s);
  EXPECT_EQ(rig.count(warning), 1u);
  // This reaches 362 s, 302 s after the first warning, so the second is due.
  typing_for(62s);
  EXPECT_EQ(rig.count(warning), 2u);

}

}  // namespace
}  // namespace lumo::voice::talkkey
