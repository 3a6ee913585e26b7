// The pointer hook on X11: a synchronous passive grab of every button on the root window through
// XInput 2, on a display connection of the hook's own. The server then freezes the pointer at each
// press and hands the press to us; we answer with XIAllowEvents: XIAsyncDevice keeps the press
// (the grab stays ours until every button is up, so its moves and release come here too) and
// XIReplayDevice passes it on (the server delivers it again as if the root had no grab: the
// window manager's grabs and the window under the pointer get it). Raw input is the XInput 2 raw
// button events on the root, which the server reports whoever holds a grab.
//
// The side buttons (8 and 9) are asked about first of the key watch, when one runs in this process
// (X11SideButtons.h): its grab of them would clash with this one, so this hook holds them for it
// and hands it their presses and raw releases, in the order this connection has them.
#include "platform/PointerHook.h"

#include "platform/detail/X11Display.h"
#include "platform/detail/X11EventLoop.h"
#include "platform/detail/X11Library.h"
#include "platform/detail/X11SideButtons.h"

#include <fmt/format.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {

namespace {

// Where a device's events come from.
enum class SourceKind : std::uint8_t { Mouse, PenOrTouch, Synthetic };

// The logical X button as the hook's button bit; 0 for the wheel buttons (4 to 7) and the rest.
std::uint8_t button_bit(int button) {
  switch (button) {
    case 1: return 1;
    case 3: return 2;
    case 2: return 4;
    case 8: return 8;
    case 9: return 16;
    default: return 0;
  }
}

Point screen_point(double x, double y) {
  return {static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y))};
}

class X11PointerHook final : public PointerHook {
 public:
  // Over `display`, a connection of the hook's own whose errors are recorded rather than ending
  // the process.
  X11PointerHook(PointerHookHandler& handler, PointerHookOptions options, detail::X11Display display)
      : m_handler(handler), m_options(options), m_x(std::move(display)) {}

  ~X11PointerHook() override {
    if (m_grabbed && !m_x.dead()) {
      XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
      detail::x11().xi_ungrab_button(dpy(), XIAllMasterDevices, XIAnyButton, m_x.root(), 1, &any);
      // The key watch grabs the side buttons next: the server must have let go of ours first.
      detail::x11().sync(dpy(), False);
    }
    if (m_side_host) detail::X11SideButtons::get().detach_host();
    // The connection closes with m_x.
  }

  Result<void> install() {
    TRY(m_loop.open("the pointer hook"));
    // 2.2 also tells touch input apart.
    m_opcode = TRY(detail::xinput_22_opcode(m_x, "the pointer hook"));
    read_devices();
    read_button_map();

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_ButtonPress);
    XISetMask(bits.data(), XI_ButtonRelease);
    XISetMask(bits.data(), XI_Motion);
    // While the grab is active the server gives its client raw events by the grab's mask, not by
    // the client's selection on the root: without these, the releases of kept presses would never
    // reach raw input.
    XISetMask(bits.data(), XI_RawButtonPress);
    XISetMask(bits.data(), XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
    // A key watch of this process lets go of its own grab of the side buttons first.
    detail::X11SideButtons::get().attach_host();
    m_side_host = true;
    const int refused = detail::x11().xi_grab_button(dpy(), XIAllMasterDevices, XIAnyButton, m_x.root(), None,
                                                     XIGrabModeSync, XIGrabModeAsync, False, &mask, 1, &any);
    if (refused != 0)
      return Error(fmt::format("another program holds the pointer's buttons on the root window (status {})",
                               any.status));
    m_grabbed = true;
    select_root_events();
    detail::x11().sync(dpy(), False);
    return {};
  }

  Result<void> start_raw_input() override {
    m_raw = true;
    select_root_events();
    detail::x11().sync(dpy(), False);
    return {};
  }

  void run() override {
    m_loop.run(m_x, nullptr, [this](XEvent& event) { handle(event); });
  }

  void stop() override { m_loop.stop(); }

 private:
  Display* dpy() const { return m_x.get(); }

  void select_root_events() {
    // The server takes device changes only for all devices, and raw events per master.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> devices{};
    XISetMask(devices.data(), XI_HierarchyChanged);
    // Raw buttons always: the side buttons' releases go to the key watch whether or not raw
    // input was started for the handler.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> raw{};
    XISetMask(raw.data(), XI_RawButtonPress);
    XISetMask(raw.data(), XI_RawButtonRelease);
    std::array<XIEventMask, 2> masks{{{XIAllDevices, static_cast<int>(devices.size()), devices.data()},
                                      {XIAllMasterDevices, static_cast<int>(raw.size()), raw.data()}}};
    detail::x11().xi_select_events(dpy(), m_x.root(), masks.data(), static_cast<int>(masks.size()));
  }

  // The kind of every slave pointer, read again whenever the devices change.
  void read_devices() {
    m_devices.clear();
    int count = 0;
    XIDeviceInfo* devices = detail::x11().xi_query_device(dpy(), XIAllDevices, &count);
    if (!devices) return;
    const Atom pressure = detail::x11().intern_atom(dpy(), "Abs Pressure", True);
    for (int i = 0; i < count; ++i) {
      const XIDeviceInfo& device = devices[i];
      if (device.use != XISlavePointer && device.use != XIFloatingSlave) continue;
      SourceKind kind = SourceKind::Mouse;
      if (std::string_view(device.name).find("XTEST") != std::string_view::npos) kind = SourceKind::Synthetic;
      for (int c = 0; c < device.num_classes && kind == SourceKind::Mouse; ++c) {
        const XIAnyClassInfo* info = device.classes[c];
        if (info->type == XITouchClass && reinterpret_cast<const XITouchClassInfo*>(info)->mode == XIDirectTouch)
          kind = SourceKind::PenOrTouch;
        if (info->type == XIValuatorClass && pressure != None &&
            reinterpret_cast<const XIValuatorClassInfo*>(info)->label == pressure)
          kind = SourceKind::PenOrTouch;
      }
      m_devices.push_back({device.deviceid, kind});
    }
    detail::x11().xi_free_device_info(devices);
  }

  SourceKind source_kind(int device) const {
    for (const auto& [id, kind] : m_devices)
      if (id == device) return kind;
    return SourceKind::Mouse;
  }

  // Physical to logical buttons as the user set them (the left-handed swap, for one).
  void read_button_map() {
    m_map.fill(0);
    const int count = detail::x11().get_pointer_mapping(dpy(), m_map.data(), static_cast<int>(m_map.size()));
    for (int i = count; i < static_cast<int>(m_map.size()); ++i) m_map[i] = static_cast<unsigned char>(i + 1);
  }

  bool counts(SourceKind kind) const { return kind != SourceKind::Synthetic || m_options.synthetic_input_is_real; }

  void handle(XEvent& event) {
    if (event.type == MappingNotify) {
      if (event.xmapping.request == MappingPointer) read_button_map();
      return;
    }
    if (event.xcookie.type != GenericEvent || event.xcookie.extension != m_opcode) return;
    if (!detail::x11().get_event_data(dpy(), &event.xcookie)) return;
    switch (event.xcookie.evtype) {
      case XI_ButtonPress: press(*static_cast<XIDeviceEvent*>(event.xcookie.data)); break;
      case XI_ButtonRelease:
      case XI_Motion: held(*static_cast<XIDeviceEvent*>(event.xcookie.data), event.xcookie.evtype); break;
      case XI_RawButtonPress:
      case XI_RawButtonRelease: raw(*static_cast<XIRawEvent*>(event.xcookie.data), event.xcookie.evtype); break;
      case XI_HierarchyChanged: read_devices(); break;
      default: break;
    }
    detail::x11().free_event_data(dpy(), &event.xcookie);
  }

  // A press, with the pointer frozen when it activated the grab: every path ends in one answer.
  void press(const XIDeviceEvent& event) {
    HookVerdict verdict = HookVerdict::Pass;
    const SourceKind kind = source_kind(event.sourceid);
    if (event.detail == 8 || event.detail == 9) {
      const auto front = detail::X11SideButtons::get().side_button(ButtonAction::SideDown, event.detail - 7,
                                                                    kind == SourceKind::Synthetic);
      if (front == HookVerdict::Swallow) {
        // The key watch's: its release and the moves while it is held are not the handler's.
        m_front_kept |= button_bit(event.detail);
        detail::x11().xi_allow_events(dpy(), event.deviceid, XIAsyncDevice, event.time);
        detail::x11().flush(dpy());
        return;
      }
    }
    if (counts(kind)) {
      PointerInput input;
      input.point = screen_point(event.root_x, event.root_y);
      if (event.detail >= 4 && event.detail <= 7) {
        // Wheel steps as buttons: 4 up, 5 down, 6 left, 7 right. Smooth scrolling marks these
        // as emulated too, so the mark says nothing about touch here.
        input.action = event.detail <= 5 ? PointerAction::Wheel : PointerAction::HWheel;
        input.delta = event.detail == 4 || event.detail == 7 ? 120 : -120;
        input.pen_or_touch = kind == SourceKind::PenOrTouch;
        verdict = m_handler.pointer_input(input);
      } else if (const std::uint8_t bit = button_bit(event.detail)) {
        input.action = PointerAction::Down;
        input.button = bit;
        // A press emulated from touch input carries the mark.
        input.pen_or_touch = kind == SourceKind::PenOrTouch || (event.flags & XIPointerEmulated) != 0;
        verdict = m_handler.pointer_input(input);
        if (verdict == HookVerdict::Swallow) m_kept |= bit;
      }
    }
    // Without a freeze (a press while an earlier one is held) the answer changes nothing.
    detail::x11().xi_allow_events(
        dpy(), event.deviceid, verdict == HookVerdict::Swallow ? XIAsyncDevice : XIReplayDevice, event.time);
    detail::x11().flush(dpy());
  }

  // A release or a move while a swallowed press is held: the grab is active, nothing is frozen.
  void held(const XIDeviceEvent& event, int type) {
    PointerInput input;
    input.point = screen_point(event.root_x, event.root_y);
    if (type == XI_Motion) {
      // Only the key watch holds a press: it has no use for moves.
      if (m_front_kept != 0 && m_kept == 0) return;
      input.action = PointerAction::Move;
    } else {
      input.button = button_bit(event.detail);
      if (input.button == 0) return;  // the wheel buttons' releases
      if (m_front_kept & input.button) {
        m_front_kept &= static_cast<std::uint8_t>(~input.button);
        return;  // the key watch hears of it from raw input
      }
      m_kept &= static_cast<std::uint8_t>(~input.button);
      input.action = PointerAction::Up;
    }
    (void)m_handler.pointer_input(input);  // the grab owns these: nothing to pass on
  }

  void raw(const XIRawEvent& event, int type) {
    const SourceKind kind = source_kind(event.sourceid);
    const int physical = event.detail;
    if (physical < 1 || physical > static_cast<int>(m_map.size())) return;
    const int logical = m_map[physical - 1];
    if ((logical == 8 || logical == 9) && type == XI_RawButtonRelease)
      (void)detail::X11SideButtons::get().side_button(ButtonAction::SideUp, logical - 7,
                                                      kind == SourceKind::Synthetic);  // a release has no verdict
    if (!m_raw || !counts(kind)) return;
    const std::uint8_t bit = button_bit(logical);
    if (bit == 0) return;
    if (type == XI_RawButtonPress)
      m_handler.raw_buttons(bit, 0);
    else
      m_handler.raw_buttons(0, bit);
  }

  PointerHookHandler& m_handler;
  PointerHookOptions m_options;
  detail::X11Display m_x;
  int m_opcode = 0;
  detail::X11EventLoop m_loop;
  bool m_grabbed = false;
  bool m_side_host = false;
  bool m_raw = false;
  // The buttons (as bits) whose presses the handler kept, and those the key watch kept.
  std::uint8_t m_kept = 0;
  std::uint8_t m_front_kept = 0;
  std::vector<std::pair<int, SourceKind>> m_devices;
  std::array<unsigned char, 32> m_map{};
};

}  // namespace

Result<std::unique_ptr<PointerHook>> install_pointer_hook(PointerHookHandler& handler, PointerHookOptions options) {
  auto hook = std::make_unique<X11PointerHook>(handler, options, TRY(detail::X11Display::open()));
  TRY(hook->install());
  return std::unique_ptr<PointerHook>(std::move(hook));
}

}  // namespace lumo::platform
