// What the desktop layer does on X11 to our own windows (through the window manager where one
// runs, by EWMH requests), and the capture of screen pixels (through the layer's one reader).
#include "platform/detail/X11Desktop.h"

#include "platform/detail/X11Library.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace lumo::platform::detail {

using records::R;

namespace {

// EWMH: the source of a request is a pager or taskbar, which window managers obey without
// focus-stealing checks; NorthWest gravity makes x and y the frame's outer corner.
constexpr long kSourcePager = 2;
constexpr long kNorthWestGravity = 1;
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
// How long give_foreground waits for the window manager to answer.
constexpr auto kForegroundWait = std::chrono::milliseconds(250);

}  // namespace

void X11Desktop::send_to_root(Window window, Atom type, std::array<long, 5> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  x11().send_event(dpy(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void X11Desktop::move_resize(Window window, std::optional<Point> origin,
                             std::optional<std::pair<std::int32_t, std::int32_t>> size) {
  if (!window || m_x.dead()) return;
  // The size asked is the outer one; the client's is that without the frame.
  auto [left, right, top, bottom] = frame_extents(window);
  long width = 0, height = 0;
  if (size) {
    width = std::max<long>(1, size->first - left - right);
    height = std::max<long>(1, size->second - top - bottom);
  }
  if (managed(window) && supports(atoms().net_moveresize_window)) {
    long flags = kNorthWestGravity | (kSourcePager << 12);
    if (origin) flags |= (1L << 8) | (1L << 9);
    if (size) flags |= (1L << 10) | (1L << 11);
    send_to_root(window, atoms().net_moveresize_window,
                 {flags, origin ? origin->x : 0, origin ? origin->y : 0, width, height});
  } else if (origin && size) {
    x11().move_resize_window(dpy(), window, origin->x, origin->y, unsigned(width), unsigned(height));
  } else if (origin) {
    x11().move_window(dpy(), window, origin->x, origin->y);
  } else if (size) {
    x11().resize_window(dpy(), window, unsigned(width), unsigned(height));
  }
  x11().flush(dpy());
}

void X11Desktop::move_window(NativeWindow window, Point origin) {
  move_resize(Window(window.id), origin, std::nullopt);
}

void X11Desktop::resize_window(NativeWindow window, std::int32_t width, std::int32_t height) {
  move_resize(Window(window.id), std::nullopt, std::pair{width, height});
}

void X11Desktop::set_window_rect(NativeWindow window, R rect) {
  move_resize(Window(window.id), Point{rect.x, rect.y}, std::pair{rect.w, rect.h});
}

void X11Desktop::show_without_activating(NativeWindow window) {
  if (!window || m_x.dead()) return;
  Window w = Window(window.id);
  // A user time of 0 tells the window manager not to give the window the focus when it maps.
  Window time_window = Window(m_x.read_long(w, atoms().net_wm_user_time_window).value_or(w));
  long zero = 0;
  x11().change_property(dpy(), time_window ? time_window : w, atoms().net_wm_user_time, XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
  x11().map_window(dpy(), w);
  x11().flush(dpy());
}

void X11Desktop::hide_window(NativeWindow window) {
  if (!window || m_x.dead()) return;
  x11().withdraw_window(dpy(), Window(window.id), m_x.screen());
  x11().flush(dpy());
}

void X11Desktop::change_state(Window window, bool add, Atom state) {
  if (!window || m_x.dead()) return;
  if (managed(window) && window_visible(NativeWindow{window})) {
    send_to_root(window, atoms().net_wm_state, {add ? kStateAdd : kStateRemove, long(state), 0, kSourcePager, 0});
  } else {
    // A window that is not mapped says its state itself, read by the window manager at the map.
    auto list = m_x.read_longs(window, atoms().net_wm_state, XA_ATOM).value_or(std::vector<unsigned long>{});
    std::erase(list, state);
    if (add) list.push_back(state);
    std::vector<long> items(list.begin(), list.end());
    x11().change_property(dpy(), window, atoms().net_wm_state, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(items.data()), int(items.size()));
  }
  x11().flush(dpy());
}

void X11Desktop::set_keep_above(NativeWindow window, bool above) {
  change_state(Window(window.id), above, atoms().net_wm_state_above);
}

void X11Desktop::raise_window(NativeWindow window) {
  if (!window || m_x.dead()) return;
  Window w = Window(window.id);
  if (managed(w) && supports(atoms().net_restack_window)) {
    send_to_root(w, atoms().net_restack_window, {kSourcePager, 0, Above, 0, 0});
  } else {
    x11().raise_window(dpy(), w);
  }
  x11().flush(dpy());
}

bool X11Desktop::await_managed(Window window, SteadyClock::time_point deadline) {
  if (!has_window_manager()) return false;
  while (!managed(window)) {
    if (SteadyClock::now() >= deadline || !window_exists(NativeWindow{window})) return false;
    poll_until(deadline);
  }
  return true;
}

bool X11Desktop::give_foreground(NativeWindow window) {
  if (!window || m_x.dead() || !window_exists(window)) return false;
  if (active_window() == window) return true;
  Window w = Window(window.id);
  const auto deadline = SteadyClock::now() + kForegroundWait;
  if (!await_managed(w, deadline)) {
    // Without a window manager the focus is ours to set.
    if (!window_visible(window)) return false;
    x11().raise_window(dpy(), w);
    x11().set_input_focus(dpy(), w, RevertToParent, CurrentTime);
    Window focus = 0;
    int revert = 0;
    x11().get_input_focus(dpy(), &focus, &revert);
    return focus == w;
  }
  send_to_root(w, atoms().net_active_window, {kSourcePager, CurrentTime, long(active_window().id), 0, 0});
  while (active_window() != window && SteadyClock::now() < deadline) poll_until(deadline);
  return active_window() == window;
}

void X11Desktop::demand_attention(NativeWindow window) {
  // Set by hand on a window the manager has not taken in yet, the state would be lost when the
  // toolkit writes its own at the map; one never taken in gets it by hand all the same.
  if (window && !m_x.dead()) (void)await_managed(Window(window.id), SteadyClock::now() + kForegroundWait);
  change_state(Window(window.id), true, atoms().net_wm_state_demands_attention);
}

Result<CapturedImage> X11Desktop::capture(R rect) {
  if (rect.w <= 0 || rect.h <= 0) return Error("nothing to capture");
  if (m_x.dead()) return Error("no screen to capture");
  auto [width, height] = screen_size();
  // The part of the rectangle on the screen; the rest stays black.
  const std::int32_t left = std::max(rect.x, 0), top = std::max(rect.y, 0);
  const std::int32_t right = std::int32_t(std::min<std::int64_t>(std::int64_t{rect.x} + rect.w, width));
  const std::int32_t bottom = std::int32_t(std::min<std::int64_t>(std::int64_t{rect.y} + rect.h, height));
  const R shown{left, top, right - left, bottom - top};
  if (shown == rect) return m_capture.capture(rect);
  CapturedImage image{rect.w, rect.h, {}};
  image.pixels.assign(std::size_t(rect.w) * std::size_t(rect.h) * 4, 0);
  if (shown.w <= 0 || shown.h <= 0) return image;
  CapturedImage got = TRY(m_capture.capture(shown));
  const std::size_t row_bytes = std::size_t(shown.w) * 4;
  for (std::int32_t y = 0; y < shown.h; ++y) {
    std::copy_n(got.pixels.data() + std::size_t(y) * row_bytes, row_bytes,
                image.pixels.data() +
                    (std::size_t(y + shown.y - rect.y) * std::size_t(rect.w) + std::size_t(shown.x - rect.x)) * 4);
  }
  return image;
}

}  // namespace lumo::platform::detail
