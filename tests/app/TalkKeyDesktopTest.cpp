// The talk key through the whole program: `lumo --headless` on a real X server (Xvfb), its talk
// key armed from the settings, and the key held and tapped from outside through the X test
// extension by key code (xdotool would add Left Ctrl to Right Ctrl), which the test switch counts
// as typed. What the key did is read back from the program's log and its microphone commands.
#include "Eventually.h"
#include "HeadlessPage.h"
#include "TempDir.h"
#include "XDesktop.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testing::XDesktop;
using testing::XDesktopOptions;

// F13 under the server's evdev key codes; its keyboard map names it XF86Tools.
constexpr unsigned kF13Keycode = 191;

constexpr std::string_view kArmedRightCtrl =
    "[lumo] talk key armed: Right Ctrl (hold 500 ms = talk, double-tap = keep on, tap = mute)";
constexpr std::string_view kHeldLive =
    "[talk-key] held alone 500 ms \u2014 mic on, pre-roll sent first, then live";
constexpr std::string_view kTurnEnds = "the turn ends, mic off";

class TalkKeyDesktopTest : public ::testing::Test, protected testing::HeadlessPage {
 protected:
  void SetUp() override {
    auto started = XDesktop::start(XDesktopOptions{1280, 800, false, std::nullopt});
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
    m_x = XOpenDisplay(desk->display().c_str());
    ASSERT_NE(m_x, nullptr);
    m_right_ctrl = XKeysymToKeycode(m_x, XK_Control_R);
    ASSERT_NE(m_right_ctrl, 0u);
    std::filesystem::create_directories(home.path() / "runtime");
    std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    stop();
    if (m_x) XCloseDisplay(m_x);
  }

  // Starts the program on the test's display, with `config` as its settings file when given.
  void start_app(const std::optional<Json>& config) {
    if (config) {
      std::filesystem::create_directories(home.path() / ".lumo");
      std::ofstream(home.path() / ".lumo" / "config.json") << config->dump();
    }
    ASSERT_NO_FATAL_FAILURE(
        start({"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + (home.path() / "runtime").string(),
               "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY=" + desk->display(),
               "LUMO_TEST_SYNTHETIC_INPUT=1"}));
  }

  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(m_x, keycode, down ? True : False, CurrentTime);
    XSync(m_x, False);
  }

  Json value_of(const std::string& command, const Json& args = Json::object()) {
    Json reply = invoke(command, args);
    EXPECT_EQ(reply["ok"], true) << command << ": " << reply.dump();
    return reply["value"];
  }
  bool mic_muted() { return value_of("mic_muted") == true; }
  bool key_held() { return value_of("mic_status")["key"] == true; }

  std::size_t times_logged(std::string_view line) {
    const std::string err = app->err();
    std::size_t count = 0;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
      ++count;
    return count;
  }
  // Reads the program's standard error until `line` was written `times` times; false after 10 s.
  bool logged(std::string_view line, std::size_t times = 1) {
    return testing::eventually([&] {
      // Each look reads what the program wrote meanwhile, waiting at most 50 ms for more.
      (void)app->wait_for_err(std::string(line.size() + 1, '\x01'), 50ms);
      return times_logged(line) >= times;
    });
  }
  // What each release of the talk key did, in order, as its log line says after the held time.
  std::vector<std::string> releases() {
    static const std::regex kReleased(R"(\[talk-key\] released after \d+ ms \xE2\x80\x94 ([^\n]*))");
    const std::string err = app->err();
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), kReleased); it != std::sregex_iterator();
         ++it)
      out.push_back((*it)[1]);
    return out;
  }
  // The releases once there are `count` of them (all there are when they don't come in 10 s).
  std::vector<std::string> releases_until(std::size_t count) {
    std::vector<std::string> seen;
    (void)testing::eventually([&] {
      (void)app->wait_for_err("\x01", 50ms);
      seen = releases();
      return seen.size() >= count;
    });
    return seen;
  }

  // Holds `keycode` while muted until the microphone goes live, checks the hold shows, and lets
  // go: the turn ends and the microphone is muted again. `live_before` holds of the key went live
  // earlier in the test.
  void hold_to_talk(unsigned keycode, std::size_t live_before) {
    ASSERT_EQ(value_of("mic_set_muted", {{"muted", true}}), nullptr);
    const std::size_t released_before = releases().size();
    key(keycode, true);
    ASSERT_TRUE(logged(kHeldLive, live_before + 1)) << app->err();
    EXPECT_TRUE(testing::eventually([&] { return !mic_muted(); })) << app->err();
    EXPECT_TRUE(key_held());
    key(keycode, false);
    const std::vector<std::string> seen = releases_until(released_before + 1);
    ASSERT_EQ(seen.size(), released_before + 1) << app->err();
    EXPECT_EQ(seen.back(), kTurnEnds);
    EXPECT_TRUE(testing::eventually([&] { return mic_muted() && !key_held(); })) << app->err();
  }

  std::unique_ptr<XDesktop> desk;
  testing::TempDir home;
  Display* m_x = nullptr;
  unsigned m_right_ctrl = 0;
};

TEST_F(TalkKeyDesktopTest, ArmedFromTheSettingsFileTheHeldKeyTalksUntilItsRelease) {
  ASSERT_NO_FATAL_FAILURE(start_app(Json{{"fn_key", true}}));
  ASSERT_TRUE(logged(kArmedRightCtrl)) << app->err();
  const Json status = value_of("fn_key_status");
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["armed"], true);
  EXPECT_EQ(status["key_label"], "Right Ctrl");

  ASSERT_NO_FATAL_FAILURE(hold_to_talk(m_right_ctrl, 0));
  // A second hold works the same: the first left nothing behind.
  ASSERT_NO_FATAL_FAILURE(hold_to_talk(m_right_ctrl, 1));
}

// Two taps in a row, as the extension sends them, are far inside the double tap's 300 ms even on a
// loaded machine: both are timed where the program handles them, one right after the other.
TEST_F(TalkKeyDesktopTest, ADoubleTapWhileMutedKeepsTheMicOnAndATapMutesIt) {
  ASSERT_NO_FATAL_FAILURE(start_app(Json{{"fn_key", true}}));
  ASSERT_TRUE(logged(kArmedRightCtrl)) << app->err();
  ASSERT_EQ(value_of("mic_set_muted", {{"muted", true}}), nullptr);

  for (int tap = 0; tap < 2; ++tap) {
    key(m_right_ctrl, true);
    key(m_right_ctrl, false);
  }
  std::vector<std::string> seen = releases_until(2);
  ASSERT_EQ(seen, (std::vector<std::string>{
                      "a tap while muted: nothing sent; tap again within 300 ms to keep the mic on",
                      "a double tap: the mic stays on"}))
      << app->err();
  EXPECT_TRUE(testing::eventually([&] { return !mic_muted(); })) << app->err();

  key(m_right_ctrl, true);
  key(m_right_ctrl, false);
  seen = releases_until(3);
  ASSERT_EQ(seen.size(), 3u) << app->err();
  EXPECT_EQ(seen.back(), "a tap while the mic was on: muted");
  EXPECT_TRUE(testing::eventually([&] { return mic_muted(); })) << app->err();
  EXPECT_EQ(times_logged(kHeldLive), 0u);
}

TEST_F(TalkKeyDesktopTest, SwitchedOnInTheSettingsThenANewKeyRecordedTheNewKeyTalks) {
  ASSERT_NO_FATAL_FAILURE(start_app(std::nullopt));
  EXPECT_EQ(value_of("fn_key_status")["armed"], false);

  ASSERT_EQ(value_of("lumo_config_set", {{"key", "fn_key"}, {"value", true}}), nullptr);
  ASSERT_TRUE(logged(kArmedRightCtrl)) << app->err();
  EXPECT_EQ(value_of("fn_key_status")["armed"], true);

  const Json recorded = value_of("talk_key_record", {{"keys", Json::array({124})}});
  EXPECT_EQ(recorded["label"], "F13");
  EXPECT_EQ(recorded["wait_ms"], 500);
  ASSERT_TRUE(logged("[lumo] talk key now: F13 (500 ms)")) << app->err();
  EXPECT_EQ(value_of("talk_key_get"), recorded);
  const Json status = value_of("fn_key_status");
  EXPECT_EQ(status["armed"], true);
  EXPECT_EQ(status["key_label"], "F13");

  ASSERT_NO_FATAL_FAILURE(hold_to_talk(kF13Keycode, 0));
}

// The settings record a new key while the talk key does nothing: a hub page that goes away before
// it stops the recording (the hub closed or loaded again) leaves the talk key working.
TEST_F(TalkKeyDesktopTest, AHubPageThatLeavesWhileRecordingANewKeyLeavesTheKeyTalking) {
  ASSERT_NO_FATAL_FAILURE(start_app(Json{{"fn_key", true}}));
  ASSERT_TRUE(logged(kArmedRightCtrl)) << app->err();
  ASSERT_EQ(invoke_in("hub", "talk_key_recording", {{"on", true}})["ok"], true);
  other_pages.erase("hub");
  ASSERT_TRUE(logged("[talk-key] the page recording a new key went away: the talk key works again"))
      << app->err();
  ASSERT_NO_FATAL_FAILURE(hold_to_talk(m_right_ctrl, 0));
}

// The test's own connection plays the other program, holding Right Ctrl for a shortcut of its own.
TEST_F(TalkKeyDesktopTest, AKeyAnotherProgramHoldsIsReportedAndLeftToItAndStillTalks) {
  XGrabKey(m_x, int(m_right_ctrl), AnyModifier, DefaultRootWindow(m_x), False, GrabModeAsync, GrabModeAsync);
  XSync(m_x, False);
  ASSERT_NO_FATAL_FAILURE(start_app(Json{{"fn_key", true}}));
  ASSERT_TRUE(logged("[talk-key] another program holds Right Ctrl: Lumo still hears the talk key, and that program "
                     "acts on it too"))
      << app->err();
  const Json status = value_of("fn_key_status");
  EXPECT_EQ(status["armed"], true);
  EXPECT_EQ(status["system_conflict"], true);
  ASSERT_NO_FATAL_FAILURE(hold_to_talk(m_right_ctrl, 0));
  // The other program still has its grab: the press reached it.
  bool pressed = false;
  while (XPending(m_x) > 0) {
    XEvent event;
    XNextEvent(m_x, &event);
    pressed = pressed || event.type == KeyPress;
  }
  EXPECT_TRUE(pressed);
}

TEST_F(TalkKeyDesktopTest, TheServerGoingAwayDisarmsTheTalkKeyWithItsLogLinesAndTheProgramGoesOn) {
  ASSERT_NO_FATAL_FAILURE(start_app(Json{{"fn_key", true}}));
  ASSERT_TRUE(logged(kArmedRightCtrl)) << app->err();
  // The test's own connection would end the test program when its server goes.
  XCloseDisplay(std::exchange(m_x, nullptr));
  desk->kill_server();
  ASSERT_TRUE(logged("[lumo] talk key: the key watch ended by itself (the display went away): the talk key is off "
                     "until it is armed again"))
      << app->err();
  EXPECT_TRUE(logged("[lumo] talk key: hooks removed")) << app->err();
  // Nothing is stuck: the program answers, the talk key reads as not armed, and arming it again
  // (the setting saved anew) fails with the reason, into the log.
  EXPECT_EQ(value_of("fn_key_status")["armed"], false);
  ASSERT_EQ(value_of("lumo_config_set", {{"key", "fn_key"}, {"value", true}}), nullptr);
  EXPECT_TRUE(logged("[lumo] talk key: the X server refused the keyboard / mouse watch (The X display " +
                     desk->display() + " could not be opened.)"))
      << app->err();
  EXPECT_EQ(value_of("fn_key_status")["armed"], false);
}

}  // namespace
}  // namespace lumo::app
