// The key watch on X11: the XInput 2 raw key and button events of every master device, selected
// on the root window of a display connection of the watch's own. The server reports raw events
// whoever has the focus or holds a grab, and before any keyboard map or grab has changed them;
// auto-repeat makes none. Keys come in the talk key's numbering, read from each key code's first
// symbol. The side buttons (8 and 9) are the only input the watch may swallow: their presses come
// from a synchronous passive grab, the watch's own or the pointer hook's when one runs in this
// process (see X11SideButtons.h), so the handler can keep a press from every other program; their
// releases come from raw input, which sees them whoever got the press. A side button another
// program holds grabbed on the root is left to it: its presses then come from raw input too, and
// the watch reports the button as held elsewhere.
#include "platform/KeyInput.h"

#include "platform/detail/X11Display.h"
#include "platform/detail/X11EventLoop.h"
#include "platform/detail/X11KeyCodes.h"
#include "platform/detail/X11Library.h"
#include "platform/detail/X11SideButtons.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <array>
#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {

namespace {

// Where the presses of the side buttons come from.
enum class SideRoute : std::uint8_t {
  OwnGrab,  // the watch's own grab of buttons 8 and 9 (of those another program doesn't hold)
  Hook,     // the pointer hook's grab, which asks the watch first
  RawOnly,  // no grab: raw input only, and nothing can be swallowed
};

constexpr std::array<int, 2> kSideButtons = {8, 9};

// 8 for the first side button, 16 for the second, as raw input reports them.
std::uint8_t side_bit(int side) {
  return side == 1 ? 8 : 16;
}

class X11KeyWatch final : public KeyWatch, public detail::SideButtonWatch {
 public:
  X11KeyWatch(KeyInputHandler& handler, KeyInputOptions options, detail::X11Display display)
      : m_handler(handler), m_options(options), m_x(std::move(display)) {}

  ~X11KeyWatch() override {
    // Drops the own grab (under the relay's lock, so that a pointer hook starting now finds the
    // buttons free); the connection closes with m_x.
    if (m_attached) detail::X11SideButtons::get().detach_watch(*this);
  }

  Result<void> install() {
    TRY(m_loop.open("the key watch"));
    m_opcode = TRY(detail::xinput_22_opcode(m_x, "the key watch"));
    read_devices();
    read_button_map();
    m_keys.read(dpy());

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> devices{};
    XISetMask(devices.data(), XI_HierarchyChanged);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> raw{};
    XISetMask(raw.data(), XI_RawKeyPress);
    XISetMask(raw.data(), XI_RawKeyRelease);
    XISetMask(raw.data(), XI_RawButtonPress);
    XISetMask(raw.data(), XI_RawButtonRelease);
    // The server takes device changes only for all devices, and raw events per master.
    std::array<XIEventMask, 2> masks{{{XIAllDevices, static_cast<int>(devices.size()), devices.data()},
                                      {XIAllMasterDevices, static_cast<int>(raw.size()), raw.data()}}};
    detail::x11().xi_select_events(dpy(), m_x.root(), masks.data(), static_cast<int>(masks.size()));
    detail::x11().sync(dpy(), False);
    if (m_x.dead()) return Error("the X display went away while the key watch started");
    if (!detail::X11SideButtons::get().attach_watch(*this))
      return Error("another key watch already runs in this program");
    m_attached = true;
    return {};
  }

  // Another thread may read events into the queue while it changes a grab: it then wakes the
  // loop, so the queue is looked at again.
  void run() override {
    m_loop.run(m_x, &m_display_mutex, [this](XEvent& event) { handle(event); });
  }

  void stop() override { m_loop.stop(); }

  std::uint8_t side_buttons_held_elsewhere() const override { return m_held_elsewhere.load(); }

  HookVerdict side_button(ButtonAction action, int side, bool synthetic) override {
    return hand_button({action, side, injected(synthetic), false});
  }

  void hold_own_grab(bool hold) override {
    std::lock_guard lock(m_display_mutex);
    if (m_x.dead()) return;
    if (m_route.load() == SideRoute::OwnGrab) ungrab_side_buttons();
    if (!hold) {
      // The pointer hook could grab every button only because no other program holds one.
      m_held_elsewhere.store(0);
      m_route.store(SideRoute::Hook);
    } else {
      const std::uint8_t refused = grab_side_buttons();
      m_held_elsewhere.store(refused);
      m_route.store(refused == 0b11 ? SideRoute::RawOnly : SideRoute::OwnGrab);
    }
    detail::x11().sync(dpy(), False);
    m_loop.wake();
  }

 private:
  Display* dpy() const { return m_x.get(); }

  // Whether another client holds the button on the root with a core grab. Core and XInput 2 grabs
  // never refuse each other (the later one simply wins each press), so a core grab of our own
  // probes for one: the server refuses it with BadAccess, which the sync reads into the
  // connection's error count. A grab that was granted is let go at once.
  bool core_grab_elsewhere(int button) {
    const bool held = m_x.refused([&] {
      detail::x11().grab_button(dpy(), static_cast<unsigned>(button), AnyModifier, m_x.root(), False,
                                ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None);
    });
    if (!held) detail::x11().ungrab_button(dpy(), static_cast<unsigned>(button), AnyModifier, m_x.root());
    return held;
  }

  // The presses of buttons 8 and 9 with any modifiers, the pointer frozen at each until we answer.
  // The buttons another program holds on the root, by either kind of grab, are left to it: bit 0
  // for button 8, bit 1 for button 9.
  std::uint8_t grab_side_buttons() {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_ButtonPress);
    XISetMask(bits.data(), XI_ButtonRelease);
    // While the grab is active the server gives this client raw button events by the grab's
    // mask, not by the selection on the root: without these the releases would be missed.
    XISetMask(bits.data(), XI_RawButtonPress);
    XISetMask(bits.data(), XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    std::uint8_t refused = 0;
    for (std::size_t i = 0; i < kSideButtons.size(); ++i) {
      XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
      // The answer is the number of modifier sets refused; a failed request counts as refused.
      if (core_grab_elsewhere(kSideButtons[i]) ||
          detail::x11().xi_grab_button(dpy(), XIAllMasterDevices, kSideButtons[i], m_x.root(), None,
                                       XIGrabModeSync, XIGrabModeAsync, False, &mask, 1, &any) != 0)
        refused |= static_cast<std::uint8_t>(1u << i);
    }
    return refused;
  }

  void ungrab_side_buttons() {
    for (int button : kSideButtons) {
      XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
      detail::x11().xi_ungrab_button(dpy(), XIAllMasterDevices, button, m_x.root(), 1, &any);
    }
  }

  // The test extension's devices, read again whenever the devices change.
  void read_devices() {
    m_synthetic.clear();
    int count = 0;
    XIDeviceInfo* devices = detail::x11().xi_query_device(dpy(), XIAllDevices, &count);
    if (!devices) return;
    for (int i = 0; i < count; ++i)
      if (std::string_view(devices[i].name).find("XTEST") != std::string_view::npos)
        m_synthetic.push_back(devices[i].deviceid);
    detail::x11().xi_free_device_info(devices);
  }

  bool synthetic(int device) const {
    for (int id : m_synthetic)
      if (id == device) return true;
    return false;
  }
  bool injected(bool from_test_extension) const {
    return from_test_extension && !m_options.synthetic_input_is_real;
  }

  // Physical to logical buttons as the user set them; raw events report physical ones.
  void read_button_map() {
    m_map.fill(0);
    const int count = detail::x11().get_pointer_mapping(dpy(), m_map.data(), static_cast<int>(m_map.size()));
    for (int i = count; i < static_cast<int>(m_map.size()); ++i)
      m_map[i] = static_cast<unsigned char>(i + 1);
  }

  void handle(XEvent& event) {
    if (event.type == MappingNotify) {
      detail::x11().refresh_keyboard_mapping(&event.xmapping);
      if (event.xmapping.request == MappingPointer)
        read_button_map();
      else
        m_keys.read(dpy());
      return;
    }
    if (event.xcookie.type != GenericEvent || event.xcookie.extension != m_opcode) return;
    if (!detail::x11().get_event_data(dpy(), &event.xcookie)) return;
    switch (event.xcookie.evtype) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease:
        key(*static_cast<XIRawEvent*>(event.xcookie.data), event.xcookie.evtype);
        break;
      case XI_RawButtonPress:
      case XI_RawButtonRelease:
        raw_button(*static_cast<XIRawEvent*>(event.xcookie.data), event.xcookie.evtype);
        break;
      case XI_ButtonPress:
        grabbed_press(*static_cast<XIDeviceEvent*>(event.xcookie.data));
        break;
      case XI_HierarchyChanged:
        read_devices();
        break;
      default:
        break;  // the releases of the own grab: raw input reports them
    }
    detail::x11().free_event_data(dpy(), &event.xcookie);
  }

  void key(const XIRawEvent& event, int type) {
    KeyInput input;
    input.action = type == XI_RawKeyPress ? KeyAction::Down : KeyAction::Up;
    input.code = m_keys.code(static_cast<unsigned>(event.detail));
    // The key code less the server's offset of 8 is the kernel's key number: the closest to a
    // scan code X11 gives.
    input.scan = event.detail >= 8 ? static_cast<std::uint32_t>(event.detail - 8) : 0;
    input.injected = injected(synthetic(event.sourceid));
    // `ours` stays false: nothing here makes key events of its own.
    std::lock_guard lock(m_handler_mutex);
    m_handler.key_input(input);
  }

  void raw_button(const XIRawEvent& event, int type) {
    const int physical = event.detail;
    if (physical < 1 || physical > static_cast<int>(m_map.size())) return;
    const int logical = m_map[physical - 1];
    const bool from_test_extension = synthetic(event.sourceid);
    const bool press = type == XI_RawButtonPress;
    if (logical == 8 || logical == 9) {
      const int side = logical - 7;
      if (!injected(from_test_extension)) {
        m_raw_sides = press ? (m_raw_sides | side_bit(side)) : (m_raw_sides & ~side_bit(side));
        detail::X11SideButtons::get().set_raw_buttons(m_raw_sides);
      }
      // Under the pointer hook's grab the hook reports both the press and the release, in the
      // order its own connection has them.
      const SideRoute route = m_route.load();
      if (route == SideRoute::Hook) return;
      const bool held_elsewhere = (m_held_elsewhere.load() >> (side - 1)) & 1;
      if (!press) {
        // A release is never held back: its verdict is moot (so below).
        (void)hand_button({ButtonAction::SideUp, side, injected(from_test_extension), false});
      } else if (route == SideRoute::RawOnly || held_elsewhere) {
        // Seen, but it can't be held back.
        (void)hand_button({ButtonAction::SideDown, side, injected(from_test_extension), false});
      }
      return;
    }
    if (!press) return;
    // Clicks and wheel turns are only noted, never held back: their verdicts are moot.
    if (logical >= 1 && logical <= 3) {
      (void)hand_button({ButtonAction::Click, 0, injected(from_test_extension), false});  // moot, as said
    } else if (logical >= 4 && logical <= 7) {
      (void)hand_button({ButtonAction::Wheel, 0, injected(from_test_extension), false});  // moot, as said
    }
  }

  // A press of the own grab: a side button's answered with the handler's verdict. Other buttons
  // pressed while a kept side button is held come here too, unfrozen: raw input reports those.
  void grabbed_press(const XIDeviceEvent& event) {
    if (event.detail != 8 && event.detail != 9) return;
    const HookVerdict verdict =
        hand_button({ButtonAction::SideDown, event.detail - 7, injected(synthetic(event.sourceid)), false});
    detail::x11().xi_allow_events(
        dpy(), event.deviceid, verdict == HookVerdict::Swallow ? XIAsyncDevice : XIReplayDevice, event.time);
    detail::x11().flush(dpy());
  }

  // The handler hears from this thread and the pointer hook's: one call at a time.
  HookVerdict hand_button(const ButtonInput& input) {
    std::lock_guard lock(m_handler_mutex);
    return m_handler.button_input(input);
  }

  KeyInputHandler& m_handler;
  KeyInputOptions m_options;
  detail::X11Display m_x;
  // Held by the watch's thread while it reads events, and by whoever changes the grab.
  std::mutex m_display_mutex;
  std::mutex m_handler_mutex;
  int m_opcode = 0;
  detail::X11EventLoop m_loop;
  bool m_attached = false;
  std::atomic<SideRoute> m_route{SideRoute::RawOnly};
  std::atomic<std::uint8_t> m_held_elsewhere{0};
  std::uint8_t m_raw_sides = 0;
  std::vector<int> m_synthetic;
  std::array<unsigned char, 32> m_map{};
  detail::X11KeyTable m_keys;
};

}  // namespace

Result<std::unique_ptr<KeyWatch>> install_key_watch(KeyInputHandler& handler, KeyInputOptions options) {
  auto watch = std::make_unique<X11KeyWatch>(handler, options, TRY(detail::X11Display::open()));
  TRY(watch->install());
  return std::unique_ptr<KeyWatch>(std::move(watch));
}

}  // namespace lumo::platform
