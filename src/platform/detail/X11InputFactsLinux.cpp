// The desktop's input facts on X11, on a display connection of their own shared by every asking
// thread under one lock: the keyboard's state from XQueryKeymap, the screen saver's state and idle
// time from its extension, the active window from the window manager's property, and whether
// another client holds a key grabbed, from a grab of our own that the server refuses.
#include "platform/KeyInput.h"

#include "platform/ProcessElevation.h"
#include "platform/detail/X11Display.h"
#include "platform/detail/X11KeyCodes.h"
#include "platform/detail/X11Library.h"
#include "platform/detail/X11SideButtons.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace lumo::platform {

namespace {

std::uint64_t steady_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

class X11InputFacts final : public InputFacts {
 public:
  explicit X11InputFacts(std::optional<detail::X11Display> display) : m_x(std::move(display)) {
    if (!m_x) return;
    int event = 0, error = 0;
    m_saver = detail::x11().screen_saver_query_extension(dpy(), &event, &error) != 0;
    // The version the connection announced when it was opened: the server refuses a client that
    // asks for a lower one later.
    int major = 2, minor = 2;
    m_input = detail::x11().query_extension(dpy(), "XInputExtension", &m_opcode, &event, &error) &&
              detail::x11().xi_query_version(dpy(), &major, &minor) == Success && major >= 2;
    m_keys.read(dpy());
  }

  bool key_down(KeyCode code) override {
    std::lock_guard lock(m_mutex);
    if (!usable() || code == 0) return false;
    follow_mapping_changes();
    std::array<char, 32> keys{};
    detail::x11().query_keymap(dpy(), keys.data());
    // On a connection that broke, Xlib copies its unanswered reply's stack bytes into `keys`.
    if (!usable()) return false;
    for (unsigned keycode = 8; keycode < 256; ++keycode) {
      const bool down = (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1;
      if (down && detail::key_code_matches(code, m_keys.code(keycode))) return true;
    }
    return false;
  }

  std::optional<std::uint8_t> raw_side_buttons() override {
    // The key watch's raw input while it runs; otherwise the pointer's buttons as the server
    // holds them now.
    if (auto raw = detail::X11SideButtons::get().raw_buttons()) return raw;
    std::lock_guard lock(m_mutex);
    if (!usable() || !m_input) return std::nullopt;
    int pointer = 0;
    if (!detail::x11().xi_get_client_pointer(dpy(), None, &pointer)) return std::nullopt;
    Window root = 0, child = 0;
    double root_x = 0, root_y = 0, x = 0, y = 0;
    XIButtonState buttons{};
    XIModifierState modifiers{};
    XIGroupState group{};
    if (!detail::x11().xi_query_pointer(dpy(), pointer, m_x->root(), &root, &child, &root_x, &root_y, &x, &y,
                                        &buttons, &modifiers, &group))
      return std::nullopt;
    std::uint8_t bits = 0;
    if (buttons.mask_len > 1 && XIMaskIsSet(buttons.mask, 8)) bits |= 8;
    if (buttons.mask_len > 1 && XIMaskIsSet(buttons.mask, 9)) bits |= 16;
    detail::x11().free(buttons.mask);
    return bits;
  }

  bool input_desktop_is_default() override {
    // X11 tells of a lock screen only through the screen saver: most lockers run while it is on.
    std::lock_guard lock(m_mutex);
    auto info = saver_info();
    return !info || info->state != ScreenSaverOn;
  }

  std::optional<std::uint64_t> last_input_tick() override {
    std::lock_guard lock(m_mutex);
    // The server counts the idle time on the same monotonic clock as ours, at some moment between
    // our two readings: the last input lies between them less the idle time (a millisecond more
    // either way for the rounding). Readings whose spans overlap are of the same input.
    const std::uint64_t before = steady_ms();
    auto info = saver_info();
    if (!info) return std::nullopt;
    const std::uint64_t after = steady_ms();
    const std::uint64_t low = before > info->idle + 1 ? before - info->idle - 1 : 0;
    const std::uint64_t high = after + 1 > info->idle ? after + 1 - info->idle : 0;
    if (m_last_input && low <= m_last_input->high && m_last_input->low <= high) return m_last_input->high;
    m_last_input = InputSpan{low, high};
    return high;
  }

  std::uint64_t foreground_window() override {
    std::lock_guard lock(m_mutex);
    if (!usable()) return 0;
    return m_x->read_long(m_x->root(), m_x->atoms().net_active_window).value_or(0);
  }

  // X11 has no windows of raised rights: the raw events reach us whoever owns the window in front.
  bool front_window_elevated() override { return false; }

  bool process_is_elevated() override { return platform::process_is_elevated(); }

  // Nothing to do on X11: no desktop opens a menu on a bare tap of Alt or the Super key at the
  // server's level, and the talk key's keys are never swallowed.
  void mask_menu_key() override {}

  // X11 tells of another client's passive grab only by refusing a grab that overlaps it: each key
  // of the code is grabbed with any modifiers and let go at once, by a core grab and, since the two
  // kinds never refuse each other, by an XInput 2 grab. A core refusal (BadAccess) arrives
  // asynchronously, so the sync reads it into the connection's error count. The global shortcuts
  // of this program hold their keys on a connection of their own, which the server counts as
  // another client: a talk key that is also one of them reads as held. A press made during the
  // instant of the probe goes to this connection, which reads no keys, instead of the window in
  // front.
  bool key_grabbed_elsewhere(KeyCode code) override {
    std::lock_guard lock(m_mutex);
    if (!usable() || code == 0) return false;
    follow_mapping_changes();
    bool held = false;
    for (unsigned keycode = 8; keycode < 256 && !held; ++keycode) {
      if (!detail::key_code_matches(code, m_keys.code(keycode))) continue;
      const bool refused = m_x->refused([&] {
        detail::x11().grab_key(dpy(), int(keycode), AnyModifier, m_x->root(), False, GrabModeAsync,
                               GrabModeAsync);
      });
      held = usable() && refused;
      // Only our own grab goes: the other client's stays as it was.
      detail::x11().ungrab_key(dpy(), int(keycode), AnyModifier, m_x->root());
      if (!held && m_input) held = xi_key_grab_elsewhere(keycode);
      detail::x11().sync(dpy(), False);
    }
    return held;
  }

 private:
  Display* dpy() const { return m_x->get(); }
  bool usable() const { return m_x && !m_x->dead(); }

  // The XInput 2 side of key_grabbed_elsewhere: the answer is the number of modifier sets refused.
  bool xi_key_grab_elsewhere(unsigned keycode) {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_KeyPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
    const bool held =
        detail::x11().xi_grab_keycode(dpy(), XIAllMasterDevices, static_cast<int>(keycode), m_x->root(),
                                      XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1, &any) != 0;
    if (!held)
      detail::x11().xi_ungrab_keycode(dpy(), XIAllMasterDevices, static_cast<int>(keycode), m_x->root(), 1,
                                      &any);
    return held;
  }

  struct SaverInfo {
    int state = 0;
    std::uint64_t idle = 0;
  };
  std::optional<SaverInfo> saver_info() {
    if (!usable() || !m_saver) return std::nullopt;
    XScreenSaverInfo* info = detail::x11().screen_saver_alloc_info();
    if (!info) return std::nullopt;
    std::optional<SaverInfo> out;
    if (detail::x11().screen_saver_query_info(dpy(), m_x->root(), info))
      out = SaverInfo{info->state, info->idle};
    detail::x11().free(info);
    return out;
  }

  // A keyboard map changed since the last question (a layout switch, xmodmap): read it again.
  void follow_mapping_changes() {
    bool changed = false;
    while (detail::x11().pending(dpy()) > 0) {
      XEvent event;
      detail::x11().next_event(dpy(), &event);
      if (event.type == MappingNotify && event.xmapping.request != MappingPointer) {
        detail::x11().refresh_keyboard_mapping(&event.xmapping);
        changed = true;
      }
    }
    if (changed) m_keys.read(dpy());
  }

  std::mutex m_mutex;
  std::optional<detail::X11Display> m_x;
  bool m_saver = false;
  bool m_input = false;
  int m_opcode = 0;
  detail::X11KeyTable m_keys;
  struct InputSpan {
    std::uint64_t low = 0, high = 0;
  };
  std::optional<InputSpan> m_last_input;
};

}  // namespace

std::unique_ptr<InputFacts> make_input_facts(KeyInputOptions options) {
  // The options concern where input comes from, which the facts don't tell apart: the side
  // buttons' raw state follows the key watch's own options.
  (void)options;
  auto display = detail::X11Display::open();
  if (!display) return std::make_unique<X11InputFacts>(std::nullopt);
  return std::make_unique<X11InputFacts>(std::move(*display));
}

}  // namespace lumo::platform
