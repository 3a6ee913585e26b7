// The talk key's watch: which key and button events make a Press, a Release or an Other, what is
// counted, and the presses taken from Lumo's own window.
#include "TalkKeyRig.h"

#include "FakeClock.h"
#include "voice/talkkey/TalkKeyHooks.h"

#include <gtest/gtest.h>

namespace lumo::voice::talkkey {
namespace {

using testing::FakeInputFacts;
using testing::key_down;
using testing::key_up;

// Runs the hook logic alone, with no watch and no gesture thread: the tests call it directly and
// read from the channel what a gesture thread would get.
class TalkKeyHooksTest : public ::testing::Test {
 protected:
  TalkKeyHooksTest() {
    hooks.set_sender(channel);
    // Must not be zero: with zero the hooks take no presses from Lumo's window, as the last test
    // shows.
    running = 2;
  }
  void use(TalkKeyChoice key) { hooks.replace_key(key); }
  void type(platform::KeyInput input) {
    // The facts change before the hook is called, because the hook checks them to tell a new press
    // from a repeat and to find keys whose release was lost.
    if (input.action == platform::KeyAction::Down) facts.press(input.code);
    else facts.lift(input.code);
    hooks.key_input(input);
  }
  // Empties the channel, so each call gives only what was sent since the last one.
  std::vector<TalkEvent> events() {
    std::vector<TalkEvent> out;
    for (TalkEvent e : channel->try_recv_all())
      out.push_back(e);
    return out;
  }

  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  FakeInputFacts facts;
  std::atomic<std::uint8_t> running{0};
  std::atomic<std::uint32_t> pipelines{0};
  // Declared after the objects it is given, so they exist before it and outlive it. It works on
  // these very objects: a test that later changes pipelines or running changes what the hooks do.
  TalkKeyHooks hooks{{.input = facts, .clock = clock, .log = log, .running = running, .live_pipelines = pipelines}};
  std::shared_ptr<TalkEventChannel> channel = std::make_shared<TalkEventChannel>(kTalkEventCapacity);
};

TEST_F(TalkKeyHooksTest, RightCtrlIsOnePressHoweverLongItRepeatsAndLeftCtrlIsAnotherKey) {
  type(key_down(162));
  type(key_up(162));
  EXPECT_TRUE(events().empty());
  type(key_down(163));
  // Straight to the hook, as the facts already show the key down.
  for (int i = 0; i < 5; ++i) hooks.key_input(key_down(163));  // auto-repeat: still down
  type(key_up(163));
  EXPECT_EQ(events(), (std::vector<TalkEvent>{TalkEvent::Press, TalkEvent::Release}));
  // Left Ctrl's down and up make the two; Right Ctrl, being the talk key, adds nothing however
  // often it repeats.
  EXPECT_EQ(hooks.counters().read().other_key_events, 2u);
}

TEST_F(TalkKeyHooksTest, APairPressesWhenItsSecondKeyGoesDownInEitherOrderAndReleasesOnEither) {
  // Code 17 takes either Ctrl: the cases below use 162 as well as 163.
  use({{17, 124}, 0});
  struct Case {
    std::vector<platform::KeyCode> downs;
    platform::KeyCode first_up;
  };
  for (const Case& c : {Case{{162, 124}, 124}, Case{{124, 163}, 163}, Case{{163, 124}, 124}}) {
    type(key_down(c.downs[0]));
    EXPECT_TRUE(events().empty());
    type(key_down(c.downs[1]));
    EXPECT_EQ(events(), std::vector<TalkEvent>{TalkEvent::Press});
    type(key_up(c.first_up));
    EXPECT_EQ(events(), std::vector<TalkEvent>{TalkEvent::Release});
    // Lifts the key still held, so the next case starts with none down. That second release must
    // not send another Release.
    for (platform::KeyCode code : c.downs)
      if (code != c.first_up) type(key_up(code));
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(TalkKeyHooksTest, AKeyBetweenThePairsKeysSpoilsThePressUntilBothAreUp) {
  use({{17, 124}, 0});
  type(key_down(162));
  type(key_down(67));  // C
  type(key_up(67));
  type(key_down(124));
  EXPECT_TRUE(events().empty());
  type(key_up(124));
  type(key_up(162));
  // The spoiled pair counts once, not once for each of its two keys.
  EXPECT_EQ(hooks.counters().read().talk_keys_without_press, 1u);
  type(key_down(162));
  type(key_down(124));
  EXPECT_EQ(events(), std::vector<TalkEvent>{TalkEvent::Press});
}

TEST_F(TalkKeyHooksTest, AnotherKeyDuringAPressIsOther) {
  type(key_down(163));
  type(key_down(65));
  type(key_up(65));
  type(key_up(163));
  EXPECT_EQ(events(), (std::vector<TalkEvent>{TalkEvent::Press, TalkEvent::Other, TalkEvent::Release}));
  // Only the other key's down counts, and the number can still be read after the release.
  EXPECT_EQ(hooks.others_since_press(), 1u);
}

TEST_F(TalkKeyHooksTest, TheLeftCtrlOfAltGrIsPartOfRightAlt) {
  use({{165}, 0});
  type(key_down(165));
  platform::KeyInput altgr_ctrl = key_down(162);
  // The scan code alone sets this event apart from a plain Left Ctrl, which during a press would
  // send an Other.
  altgr_ctrl.scan = 0x21D;
  type(altgr_ctrl);
  type(key_up(162));
  type(key_up(165));
  EXPECT_EQ(events(), (std::vector<TalkEvent>{TalkEvent::Press, TalkEvent::Release}));
}

TEST_F(TalkKeyHooksTest, InjectedKeysAreNeverTakenButCounted) {
  platform::KeyInput down = key_down(163), up = key_up(163), other = key_down(65);
  down.injected = up.injected = other.injected = true;
  // Not through type(): the facts go on showing these keys as up.
  hooks.key_input(down);
  hooks.key_input(up);
  hooks.key_input(other);
  platform::KeyInput ours = key_down(0xE8);
  ours.ours = true;
  hooks.key_input(ours);
  EXPECT_TRUE(events().empty());
  const TalkKeyCounts counts = hooks.counters().read();
  // A down and its up count as one injected talk key. Lumo's own key adds to neither injected
  // count, only to the four key events.
  EXPECT_EQ(counts.injected_talk_keys, 1u);
  EXPECT_EQ(counts.injected_other_keys, 1u);
  EXPECT_EQ(counts.key_events, 4u);
}

TEST_F(TalkKeyHooksTest, AStaleKeyWhoseReleaseWasLostIsForgotten) {
  use({{17, 124}, 0});
  type(key_down(162));
  facts.lift(162);  // its release never came
  // When the second key goes down, the hook finds 162 up in the facts and forgets it, so no pair
  // is made. Key 124 is kept, and a new 162 completes the pair.
  type(key_down(124));
  EXPECT_TRUE(events().empty());
  type(key_down(162));
  EXPECT_EQ(events(), std::vector<TalkEvent>{TalkEvent::Press});
}

TEST_F(TalkKeyHooksTest, AMouseTalkButtonIsTakenOnlyWhileAMicrophonePipelineRuns) {
  use({{}, 1});
  using platform::ButtonAction;
  using platform::HookVerdict;
  EXPECT_EQ(hooks.button_input({ButtonAction::SideDown, 1}), HookVerdict::Pass);
  EXPECT_EQ(hooks.button_input({ButtonAction::SideUp, 1}), HookVerdict::Pass);
  EXPECT_TRUE(events().empty());

  pipelines = 1;
  EXPECT_EQ(hooks.button_input({ButtonAction::SideDown, 1}), HookVerdict::Swallow);
  // The bit's place is the button's number, so button 1 gives 2.
  EXPECT_EQ(hooks.mouse_down_bits(), 1u << 1);
  // Passed on to the other programs, yet still sent as an Other, because it happens during the
  // press.
  EXPECT_EQ(hooks.button_input({ButtonAction::Click, 0}), HookVerdict::Pass);
  EXPECT_EQ(hooks.button_input({ButtonAction::SideDown, 2}), HookVerdict::Pass);  // the other side button: a click
  EXPECT_EQ(hooks.button_input({ButtonAction::SideUp, 1}), HookVerdict::Swallow);
  EXPECT_EQ(events(), (std::vector<TalkEvent>{TalkEvent::Press, TalkEvent::Other, TalkEvent::Other,
                                              TalkEvent::Release}));
  // An injected release is passed on and counted, though a real one would be swallowed while a
  // pipeline runs.
  platform::ButtonInput injected{ButtonAction::SideUp, 1, true};
  EXPECT_EQ(hooks.button_input(injected), HookVerdict::Pass);
  EXPECT_EQ(hooks.counters().read().injected_talk_keys, 1u);
}

TEST_F(TalkKeyHooksTest, AFullChannelOrNoSenderDropsAndCounts) {
  // Nothing reads the channel here, so once it is full the last three sends are dropped and
  // counted, and the caller isn't held up.
  for (std::size_t i = 0; i < kTalkEventCapacity + 3; ++i)
    hooks.send_talk_event(TalkEvent::Other);
  EXPECT_EQ(hooks.counters().read().dropped_events, 3u);
  hooks.clear_sender();
  EXPECT_TRUE(channel->closed());
}

TEST_F(TalkKeyHooksTest, TheWindowsReportMakesAPressWhenTheWatchSawNothingAndDropsALateOne) {
  const double now = static_cast<double>(clock.now_unix_ms());
  // Reports carry the time of the press; this one is 50 ms old, well inside the 1000 ms limit.
  hooks.talk_key_window("main", 163, true, now - 50);
  EXPECT_EQ(events(), std::vector<TalkEvent>{TalkEvent::Press});
  EXPECT_TRUE(log.lines().back().find("Lumo's own window (main) got the talk key and Windows didn't pass it") !=
              std::string::npos);
  // While the window holds the press, the watch's own view of the key is not sent.
  type(key_down(163));
  // Another key still counts during a press that came from the window, while the talk key's own
  // down just before it sends no second Press.
  type(key_down(65));
  EXPECT_EQ(events(), std::vector<TalkEvent>{TalkEvent::Other});
  hooks.talk_key_window("main", 163, false, now);
  EXPECT_EQ(events(), std::vector<TalkEvent>{TalkEvent::Release});
  EXPECT_EQ(hooks.counters().read().window_presses, 1u);
  type(key_up(65));
  type(key_up(163));
  // Throws away whatever the releases sent, so the check for an empty channel below sees only the
  // late report.
  events();

  clock.advance(std::chrono::seconds(5));
  // Read again after the step: 1200 ms back from here is over the limit, so the report is dropped
  // with a line.
  const double later = static_cast<double>(clock.now_unix_ms());
  hooks.talk_key_window("main", 163, true, later - 1200);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log.lines().back(),
            "[talk-key] Lumo's own window (main) passed on the talk key 1200 ms after it was pressed (over 1000 ms): "
            "dropped, nothing done");
  hooks.talk_key_window_blur();
}

TEST_F(TalkKeyHooksTest, TheWindowsReportOfAKeyTheWatchSawWithoutAPressIsAShortcut) {
  use({{17, 124}, 0});
  type(key_down(162));
  type(key_down(67));  // Ctrl+C: the watch sees the talk key's keys but makes no press
  type(key_down(124));
  EXPECT_TRUE(events().empty());
  const double now = static_cast<double>(clock.now_unix_ms());
  // Both reports are fresh, so they aren't refused for their age: what counts is that the watch
  // saw the keys and made no press of them.
  hooks.talk_key_window("main", 162, true, now);
  hooks.talk_key_window("main", 124, true, now);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log.lines().back(),
            "[talk-key] Lumo's own window (main) got the talk key, and Lumo's keyboard hook saw it without making a "
            "talk-key press of it (a shortcut): nothing done");
  // Nothing is taken from a window while the watch is not installed.
  running = 0;
  hooks.talk_key_window_blur();
  clock.advance(std::chrono::seconds(2));
  hooks.talk_key_window("main", 162, true, 0);
  hooks.talk_key_window("main", 124, true, 0);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace lumo::voice::talkkey
