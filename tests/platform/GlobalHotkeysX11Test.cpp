// The global shortcuts on a real X server (Xvfb with openbox), the keys pressed from outside with
// xdotool: what is taken reaches the handler once per press, a shortcut another client holds is
// refused and left to it, a lit Num Lock or Caps Lock hides nothing, and the server going away
// stops them without a hang. Skipped where no X server can start.
#include "platform/GlobalHotkeys.h"

#include "CaptureLogger.h"
#include "Eventually.h"
#include "Matchers.h"
#include "ScopedEnv.h"
#include "XDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::platform {
namespace {

using testing::XDesktop;
using testing::XDesktopOptions;

constexpr std::uint8_t kCtrlAltShift = kModControl | kModAlt | kModShift;

// Every press and release the handler heard, as "+KeyT" and "-KeyT".
class HeardShortcuts {
 public:
  ShortcutHandler handler() {
    return [this](const Accelerator& shortcut, ShortcutState state) {
      std::lock_guard lock(m_mutex);
      m_heard.push_back((state == ShortcutState::Pressed ? "+" : "-") + shortcut.key);
    };
  }
  std::vector<std::string> heard() const {
    std::lock_guard lock(m_mutex);
    return m_heard;
  }
  // Waits until `count` deliveries were heard; all of them.
  std::vector<std::string> wait_for(std::size_t count) const {
    (void)testing::eventually([&] { return heard().size() >= count; });
    return heard();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

class GlobalHotkeysX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = XDesktop::start(XDesktopOptions{800, 600, false, std::nullopt});
    if (!started) GTEST_SKIP() << started.error().message();
    desk = std::move(*started);
  }

  void press(const std::string& keys) { ASSERT_TRUE(desk->xdotool({"key", keys}).ok()); }

  std::unique_ptr<XDesktop> desk;
  testing::CaptureLogger log;
  HeardShortcuts heard;
};

TEST_F(GlobalHotkeysX11Test, ATakenShortcutIsDeliveredOncePerPressUntilGivenBack) {
  auto hotkeys = make_global_hotkeys(heard.handler(), log);
  ASSERT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "KeyT"}), testing::IsOk());
  ASSERT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "BracketRight"}), testing::IsOk());
  // Taking one twice (two settings with the same shortcut) is no refusal.
  ASSERT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "KeyT"}), testing::IsOk());

  // Other keys and other modifiers are not ours; the deliveries keep the keys' order.
  press("ctrl+alt+shift+y");
  press("ctrl+alt+t");
  press("ctrl+alt+shift+t");
  press("ctrl+alt+shift+bracketright");
  press("ctrl+alt+shift+t");
  EXPECT_EQ(heard.wait_for(6),
            (std::vector<std::string>{"+KeyT", "-KeyT", "+BracketRight", "-BracketRight", "+KeyT", "-KeyT"}));

  // Given back: the next shortcut taken is the first heard again.
  hotkeys->unregister_all();
  ASSERT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "Digit9"}), testing::IsOk());
  press("ctrl+alt+shift+t");
  press("ctrl+alt+shift+9");
  const std::vector<std::string> all = heard.wait_for(8);
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 6, all.end()), (std::vector<std::string>{"+Digit9", "-Digit9"}));
}

TEST_F(GlobalHotkeysX11Test, AShortcutAnotherProgramHoldsIsRefusedAndLeftToIt) {
  HeardShortcuts other_heard;
  auto other = make_global_hotkeys(other_heard.handler(), log);
  ASSERT_THAT(other->register_shortcut({kCtrlAltShift, "KeyT"}), testing::IsOk());

  auto hotkeys = make_global_hotkeys(heard.handler(), log);
  EXPECT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "KeyT"}),
              testing::FailsWith("another program holds Ctrl+Alt+Shift+T"));
  ASSERT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "Digit9"}), testing::IsOk());
  press("ctrl+alt+shift+t");
  press("ctrl+alt+shift+9");
  EXPECT_EQ(heard.wait_for(2), (std::vector<std::string>{"+Digit9", "-Digit9"}));
  EXPECT_EQ(other_heard.wait_for(2), (std::vector<std::string>{"+KeyT", "-KeyT"}));

  // Once the other program lets go, taking it again succeeds.
  other->unregister_all();
  EXPECT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "KeyT"}), testing::IsOk());
}

TEST_F(GlobalHotkeysX11Test, ALitNumLockOrCapsLockHidesNoShortcut) {
  auto hotkeys = make_global_hotkeys(heard.handler(), log);
  ASSERT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "KeyT"}), testing::IsOk());
  ASSERT_TRUE(desk->xdotool({"key", "Num_Lock"}).ok());
  press("ctrl+alt+shift+t");
  ASSERT_TRUE(desk->xdotool({"key", "Caps_Lock"}).ok());
  press("ctrl+alt+shift+t");
  ASSERT_TRUE(desk->xdotool({"key", "Num_Lock"}).ok());
  press("ctrl+alt+shift+t");
  ASSERT_TRUE(desk->xdotool({"key", "Caps_Lock"}).ok());
  EXPECT_EQ(heard.wait_for(6), (std::vector<std::string>{"+KeyT", "-KeyT", "+KeyT", "-KeyT", "+KeyT", "-KeyT"}));
}

TEST_F(GlobalHotkeysX11Test, TheServerGoingAwayStopsThemAndANewServerTakesThemAgain) {
  auto hotkeys = make_global_hotkeys(heard.handler(), log);
  ASSERT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "KeyT"}), testing::IsOk());
  desk->kill_server();
  const std::string stopped = "[lumo] global shortcuts stopped: the display went away";
  EXPECT_TRUE(testing::eventually([&] {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), stopped) != lines.end();
  })) << "the shortcuts' thread never noticed";
  EXPECT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "Digit9"}),
              testing::FailsWith("the desktop's display is gone, so Ctrl+Alt+Shift+9 can't be taken"));
  hotkeys->unregister_all();
  hotkeys.reset();  // its thread has ended: nothing to wait for

  desk.reset();
  auto started = XDesktop::start(XDesktopOptions{800, 600, false, std::nullopt});
  ASSERT_TRUE(started) << started.error().message();
  desk = std::move(*started);
  hotkeys = make_global_hotkeys(heard.handler(), log);
  ASSERT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "KeyT"}), testing::IsOk());
  press("ctrl+alt+shift+t");
  EXPECT_EQ(heard.wait_for(2), (std::vector<std::string>{"+KeyT", "-KeyT"}));
}

TEST(GlobalHotkeysTest, WithoutAnXServerEveryShortcutIsRefusedWithTheReason) {
  struct Case {
    const char* wayland;
    const char* reason;
  };
  const Case cases[] = {
      {"wayland-0", "Global shortcuts aren't available in a Wayland session without X."},
      {nullptr, "Global shortcuts need a desktop session, and none is running."},
  };
  testing::CaptureLogger log;
  for (const Case& c : cases) {
    testing::ScopedEnv display("DISPLAY", nullptr);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    auto hotkeys = make_global_hotkeys({}, log);
    EXPECT_THAT(hotkeys->register_shortcut({kCtrlAltShift, "KeyT"}), testing::FailsWith(c.reason));
  }
}

}  // namespace
}  // namespace lumo::platform
