// The key watch and the input facts on a real X server: Xvfb with openbox, keys and buttons made
// with xdotool (and a key code through the test extension where xdotool can only name symbols),
// a window of the test's own under the pointer that counts the side-button presses it gets, the
// notch's pointer hook installed beside the watch, as the program runs them, the test's own
// connection holding keys and buttons grabbed as another program would, and the server going away.
#include "Eventually.h"
#include "XDesktop.h"
#include "platform/KeyInput.h"
#include "platform/PointerHook.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <array>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::platform {
namespace {

using namespace std::chrono_literals;

// What a handler heard, as text: "down 163", "up 65 injected", "side-down 1", "click" ...
class RecordingKeys final : public KeyInputHandler {
 public:
  void key_input(const KeyInput& input) override {
    add(std::string(input.action == KeyAction::Down ? "down " : "up ") + std::to_string(input.code) +
        (input.injected ? " injected" : ""));
  }
  HookVerdict button_input(const ButtonInput& input) override {
    static constexpr const char* kNames[] = {"side-down", "side-up", "click", "wheel"};
    std::string line = kNames[static_cast<int>(input.action)];
    if (input.side) line += " " + std::to_string(input.side);
    add(line + (input.injected ? " injected" : ""));
    return verdict.load();
  }

  // The lines heard so far once `line` is among them (all of them when it never comes).
  std::vector<std::string> until(const std::string& line) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, lumo::testing::kEventuallyLimit,
                       [&] { return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end(); });
    return std::exchange(m_lines, {});
  }

  std::atomic<HookVerdict> verdict{HookVerdict::Pass};

 private:
  void add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

// The notch's side: passes everything and notes the presses it was asked about.
class RecordingPointer final : public PointerHookHandler {
 public:
  HookVerdict pointer_input(const PointerInput& input) override {
    if (input.action == PointerAction::Down) {
      std::lock_guard lock(m_mutex);
      m_downs.push_back(input.button);
    }
    return HookVerdict::Pass;
  }
  void raw_buttons(std::uint8_t, std::uint8_t) override {}
  std::vector<int> downs() {
    std::lock_guard lock(m_mutex);
    return m_downs;
  }

 private:
  std::mutex m_mutex;
  std::vector<int> m_downs;
};

// A watch or hook installed and run on a thread of its own, as the program runs them.
template <class Installed>
class OnThread {
 public:
  explicit OnThread(std::function<Result<std::unique_ptr<Installed>>()> install) {
    std::promise<std::string> started;
    auto answer = started.get_future();
    m_thread = std::thread([&, install = std::move(install)] {
      auto installed = install();
      if (!installed) return started.set_value(installed.error().message());
      {
        std::lock_guard lock(m_mutex);
        m_installed = installed->get();
      }
      started.set_value("");
      (*installed)->run();
      std::lock_guard lock(m_mutex);
      m_installed = nullptr;
      m_ended = true;
    });
    m_error = answer.get();
  }
  ~OnThread() { stop(); }
  const std::string& error() const { return m_error; }
  // run() returned by itself or after stop().
  bool ended() {
    std::lock_guard lock(m_mutex);
    return m_ended;
  }
  // `f` with the running watch or hook; none once it ended.
  template <class F>
  void with(F f) {
    std::lock_guard lock(m_mutex);
    if (m_installed) f(*m_installed);
  }
  void stop() {
    {
      std::lock_guard lock(m_mutex);
      if (m_installed) m_installed->stop();
    }
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  std::mutex m_mutex;
  Installed* m_installed = nullptr;
  bool m_ended = false;
  std::string m_error;
  std::thread m_thread;
};

using WatchThread = OnThread<KeyWatch>;
using HookThread = OnThread<PointerHook>;

class X11KeyWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = testing::XDesktop::start({.panel = std::nullopt});
    if (!desktop) GTEST_SKIP() << desktop.error().message();
    m_desktop = std::move(*desktop);
    m_x = XOpenDisplay(m_desktop->display().c_str());
    ASSERT_NE(m_x, nullptr);
    // Under the pointer: the window a side button reaches when nothing keeps it.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    m_window = XCreateWindow(m_x, DefaultRootWindow(m_x), 0, 0, 1280, 800, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(m_x, m_window);
    XSync(m_x, False);
    ASSERT_TRUE(xdotool({"mousemove", "640", "400"}));
  }

  void TearDown() override {
    if (m_x) XCloseDisplay(m_x);
  }

  // What the test's connection got until the right click that fences it (left out): "key" for a
  // key press, "grabbed N" for a press of button N under one of the test's own grabs of the root,
  // "press N" for a press its window got.
  std::vector<std::string> test_client_got_before_fence() {
    EXPECT_TRUE(xdotool({"click", "3"}));
    std::vector<std::string> out;
    int opcode = 0, event_base = 0, error_base = 0;
    XQueryExtension(m_x, "XInputExtension", &opcode, &event_base, &error_base);
    const bool fenced = testing::eventually([&] {
      while (XPending(m_x) > 0) {
        XEvent event;
        XNextEvent(m_x, &event);
        if (event.type == KeyPress) out.push_back("key");
        if (event.type == ButtonPress) {
          if (event.xbutton.button == 3) return true;
          out.push_back((event.xbutton.window == DefaultRootWindow(m_x) ? "grabbed " : "press ") +
                        std::to_string(event.xbutton.button));
        }
        if (event.type == GenericEvent && event.xcookie.extension == opcode && XGetEventData(m_x, &event.xcookie)) {
          if (event.xcookie.evtype == XI_ButtonPress)
            out.push_back("grabbed " + std::to_string(static_cast<XIDeviceEvent*>(event.xcookie.data)->detail));
          XFreeEventData(m_x, &event.xcookie);
        }
      }
      return false;
    });
    EXPECT_TRUE(fenced) << "the fencing click never arrived: the pointer is stuck";
    keys.until("click");
    return out;
  }

  std::unique_ptr<WatchThread> watch(bool synthetic_is_real) {
    auto thread = std::make_unique<WatchThread>([this, synthetic_is_real] {
      return install_key_watch(keys, {.synthetic_input_is_real = synthetic_is_real});
    });
    EXPECT_EQ(thread->error(), "");
    return thread;
  }

  bool xdotool(const std::vector<std::string>& args) { return m_desktop->xdotool(args).ok(); }

  // Keys go through the test extension by key code, as xdotool makes them: xdotool itself would
  // add the modifier a symbol is bound to (Left Ctrl with Right Ctrl).
  void press(unsigned keycode, bool down) {
    XTestFakeKeyEvent(m_x, keycode, down ? True : False, CurrentTime);
    XSync(m_x, False);
  }
  void tap(unsigned keycode) {
    press(keycode, true);
    press(keycode, false);
  }

  // The buttons the test's window got until the right click that fences them, that one left out.
  std::vector<int> window_presses_before_fence() {
    EXPECT_TRUE(xdotool({"click", "3"}));
    std::vector<int> out;
    const bool fenced = testing::eventually([&] {
      while (XPending(m_x) > 0) {
        XEvent event;
        XNextEvent(m_x, &event);
        if (event.type != ButtonPress) continue;
        if (event.xbutton.button == 3) return true;
        out.push_back(static_cast<int>(event.xbutton.button));
      }
      return false;
    });
    EXPECT_TRUE(fenced) << "the fencing click never arrived: the pointer is stuck";
    keys.until("click");  // the watch's report of the fence
    return out;
  }

  std::unique_ptr<testing::XDesktop> m_desktop;
  Display* m_x = nullptr;
  Window m_window = 0;
  RecordingKeys keys;
};

TEST_F(X11KeyWatchTest, KeysComeInTheTalkKeysNumberingAndTestInputIsMarkedUnlessTakenAsReal) {
  {
    auto running = watch(/*synthetic_is_real=*/true);
    tap(XKeysymToKeycode(m_x, XK_Control_R));
    tap(XKeysymToKeycode(m_x, XK_a));
    // F13 by its key code: the keyboard map names it XF86Tools, as most maps do.
    tap(191);
    EXPECT_EQ(keys.until("up 124"),
              (std::vector<std::string>{"down 163", "up 163", "down 65", "up 65", "down 124", "up 124"}));
    ASSERT_TRUE(xdotool({"click", "1", "click", "4"}));
    EXPECT_EQ(keys.until("wheel"), (std::vector<std::string>{"click", "wheel"}));
  }
  auto running = watch(/*synthetic_is_real=*/false);
  tap(XKeysymToKeycode(m_x, XK_Shift_L));
  EXPECT_EQ(keys.until("up 160 injected"),
            (std::vector<std::string>{"down 160 injected", "up 160 injected"}));
  ASSERT_TRUE(xdotool({"click", "1"}));
  EXPECT_EQ(keys.until("click injected"), std::vector<std::string>{"click injected"});
}

TEST_F(X11KeyWatchTest, AKeyReadsAsDownWhileHeldAndAGenericCodeMatchesEitherSide) {
  auto facts = make_input_facts({});
  EXPECT_FALSE(facts->key_down(163));
  const unsigned right_ctrl = XKeysymToKeycode(m_x, XK_Control_R);
  press(right_ctrl, true);
  ASSERT_TRUE(testing::eventually([&] { return facts->key_down(163); }));
  EXPECT_TRUE(facts->key_down(17));
  EXPECT_FALSE(facts->key_down(162));
  EXPECT_FALSE(facts->key_down(18));
  press(right_ctrl, false);
  EXPECT_TRUE(testing::eventually([&] { return !facts->key_down(163); }));
}

TEST_F(X11KeyWatchTest, TheFactsTellTheActiveWindowTheOrdinaryDesktopAndEachNewInput) {
  auto facts = make_input_facts({});
  ASSERT_TRUE(facts->input_desktop_is_default()) << "no screen saver runs";
  EXPECT_FALSE(facts->front_window_elevated());
  auto window = m_desktop->open_window({.rect = {100, 100, 300, 200}});
  ASSERT_TRUE(window) << window.error().message();
  EXPECT_TRUE(testing::eventually([&] { return facts->foreground_window() == *window; }));

  const auto before = facts->last_input_tick();
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(facts->last_input_tick(), before) << "no input came in between";
  ASSERT_TRUE(xdotool({"mousemove", "10", "10"}));
  EXPECT_TRUE(testing::eventually([&] { return facts->last_input_tick() != before; }));
}

TEST_F(X11KeyWatchTest, ASwallowedSideButtonReachesNoWindowAndAPassedOneDoes) {
  auto facts = make_input_facts({});
  auto running = watch(/*synthetic_is_real=*/true);
  keys.verdict = HookVerdict::Swallow;
  ASSERT_TRUE(xdotool({"mousedown", "8"}));
  EXPECT_TRUE(
      testing::eventually([&] { return facts->raw_side_buttons() == std::optional<std::uint8_t>(8); }));
  ASSERT_TRUE(xdotool({"mouseup", "8"}));
  EXPECT_EQ(keys.until("side-up 1"), (std::vector<std::string>{"side-down 1", "side-up 1"}));
  EXPECT_EQ(facts->raw_side_buttons(), std::optional<std::uint8_t>(0));
  EXPECT_EQ(window_presses_before_fence(), std::vector<int>{});

  keys.verdict = HookVerdict::Pass;
  ASSERT_TRUE(xdotool({"click", "9"}));
  EXPECT_EQ(keys.until("side-up 2"), (std::vector<std::string>{"side-down 2", "side-up 2"}));
  EXPECT_EQ(window_presses_before_fence(), std::vector<int>{9});
}

TEST_F(X11KeyWatchTest, BesideTheNotchsPointerHookBothGetTheirEventsAndTheSideButtonStaysTheWatchs) {
  // The watch first: the hook takes the side buttons over from it, and gives them back at its end.
  auto running = watch(/*synthetic_is_real=*/true);
  keys.verdict = HookVerdict::Swallow;
  RecordingPointer pointer;
  auto hook = std::make_unique<HookThread>(
      [&] { return install_pointer_hook(pointer, {.synthetic_input_is_real = true}); });
  ASSERT_EQ(hook->error(), "");

  ASSERT_TRUE(xdotool({"click", "1", "click", "8"}));
  EXPECT_EQ(keys.until("side-up 1"), (std::vector<std::string>{"click", "side-down 1", "side-up 1"}));
  EXPECT_EQ(window_presses_before_fence(), std::vector<int>{1});
  // The hook was asked about the click (and the fence), never about the kept side button.
  EXPECT_EQ(pointer.downs(), (std::vector<int>{1, 2}));

  keys.verdict = HookVerdict::Pass;
  ASSERT_TRUE(xdotool({"click", "9"}));
  EXPECT_EQ(keys.until("side-up 2"), (std::vector<std::string>{"side-down 2", "side-up 2"}));
  EXPECT_EQ(window_presses_before_fence(), std::vector<int>{9});
  EXPECT_EQ(pointer.downs(), (std::vector<int>{1, 2, 16, 2})) << "a passed side button goes on to the hook";

  hook.reset();
  keys.verdict = HookVerdict::Swallow;
  ASSERT_TRUE(xdotool({"click", "8"}));
  EXPECT_EQ(keys.until("side-up 1"), (std::vector<std::string>{"side-down 1", "side-up 1"}));
  EXPECT_EQ(window_presses_before_fence(), std::vector<int>{});

  // The hook first: the watch finds the side buttons held for it.
  running.reset();
  RecordingPointer later;
  hook = std::make_unique<HookThread>(
      [&] { return install_pointer_hook(later, {.synthetic_input_is_real = true}); });
  ASSERT_EQ(hook->error(), "");
  running = watch(/*synthetic_is_real=*/true);
  ASSERT_TRUE(xdotool({"click", "8"}));
  EXPECT_EQ(keys.until("side-up 1"), (std::vector<std::string>{"side-down 1", "side-up 1"}));
  EXPECT_EQ(window_presses_before_fence(), std::vector<int>{});
  EXPECT_EQ(later.downs(), std::vector<int>{2});
}

TEST_F(X11KeyWatchTest, AKeyOrSideButtonAnotherProgramHoldsIsReportedLeftToItAndStillHeard) {
  auto facts = make_input_facts({});
  const unsigned right_ctrl = XKeysymToKeycode(m_x, XK_Control_R);
  const Window root = DefaultRootWindow(m_x);
  EXPECT_FALSE(facts->key_grabbed_elsewhere(163));
  // The test's connection is the other program, with both kinds of grab: a core grab of Right
  // Ctrl and of button 9, an XInput 2 grab of F13 (key code 191), all with any modifiers.
  XGrabKey(m_x, int(right_ctrl), AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
  XGrabButton(m_x, 9, AnyModifier, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None);
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_KeyPress);
  XISetMask(bits.data(), XI_ButtonPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
  ASSERT_EQ(XIGrabKeycode(m_x, XIAllMasterDevices, 191, root, XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1, &any),
            0);
  XSync(m_x, False);

  struct Probe {
    KeyCode code;
    bool held;
  };
  for (const Probe& probe : {Probe{163, true}, Probe{17, true}, Probe{162, false}, Probe{124, true}, Probe{125, false}})
    EXPECT_EQ(facts->key_grabbed_elsewhere(probe.code), probe.held) << probe.code;
  // The probes took nothing from the holder, and the watch finds button 9 held, button 8 its own.
  auto running = watch(/*synthetic_is_real=*/true);
  const auto held_elsewhere = [](WatchThread& thread) {
    std::uint8_t held = 0xFF;
    thread.with([&](KeyWatch& installed) { held = installed.side_buttons_held_elsewhere(); });
    return held;
  };
  EXPECT_EQ(held_elsewhere(*running), 0b10);

  keys.verdict = HookVerdict::Swallow;
  tap(right_ctrl);
  EXPECT_EQ(keys.until("up 163"), (std::vector<std::string>{"down 163", "up 163"}));
  ASSERT_TRUE(xdotool({"click", "9"}));
  EXPECT_EQ(keys.until("side-up 2"), (std::vector<std::string>{"side-down 2", "side-up 2"}));
  // Both went to the program that holds them, though the handler asked to swallow the button.
  EXPECT_EQ(test_client_got_before_fence(), (std::vector<std::string>{"key", "grabbed 9"}));
  ASSERT_TRUE(xdotool({"click", "8"}));
  EXPECT_EQ(keys.until("side-up 1"), (std::vector<std::string>{"side-down 1", "side-up 1"}));
  EXPECT_EQ(test_client_got_before_fence(), std::vector<std::string>{}) << "button 8 is still the watch's";

  // Let go, the key reads free again; an XInput 2 grab of button 8 is found as well.
  running.reset();
  XUngrabKey(m_x, int(right_ctrl), AnyModifier, root);
  XUngrabButton(m_x, 9, AnyModifier, root);
  ASSERT_EQ(XIGrabButton(m_x, XIAllMasterDevices, 8, root, None, XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1,
                         &any),
            0);
  XSync(m_x, False);
  EXPECT_FALSE(facts->key_grabbed_elsewhere(163));
  running = watch(/*synthetic_is_real=*/true);
  EXPECT_EQ(held_elsewhere(*running), 0b01);
}

TEST_F(X11KeyWatchTest, TheServerGoingAwayEndsTheWatchAndANewServerTakesANewOne) {
  auto facts = make_input_facts({});
  auto running = watch(/*synthetic_is_real=*/true);
  // The test's own connection would end the process when its server goes.
  XCloseDisplay(std::exchange(m_x, nullptr));
  m_desktop->kill_server();
  EXPECT_TRUE(testing::eventually([&] { return running->ended(); })) << "the watch still runs without its server";
  running.reset();
  EXPECT_FALSE(facts->key_down(163));
  EXPECT_FALSE(facts->key_grabbed_elsewhere(163));
  EXPECT_EQ(facts->foreground_window(), 0u);
  EXPECT_EQ(facts->raw_side_buttons(), std::nullopt);

  m_desktop.reset();
  auto desktop = testing::XDesktop::start({.panel = std::nullopt});
  ASSERT_TRUE(desktop) << desktop.error().message();
  m_desktop = std::move(*desktop);
  m_x = XOpenDisplay(m_desktop->display().c_str());
  ASSERT_NE(m_x, nullptr);
  running = watch(/*synthetic_is_real=*/true);
  tap(XKeysymToKeycode(m_x, XK_Control_R));
  EXPECT_EQ(keys.until("up 163"), (std::vector<std::string>{"down 163", "up 163"}));
}

}  // namespace
}  // namespace lumo::platform
