// The desktop on X11: EWMH for the window manager's view (client list, active window, states,
// struts, frame extents), RandR for the monitors, XInput2 raw events for the pointer's wake, and a
// mirror of the root's children for the stacking order. Each object has its own connection.
#include "platform/detail/X11Desktop.h"

#include "base/Text.h"
#include "platform/detail/X11Geometry.h"
#include "platform/detail/X11Library.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumo::platform::detail {

using records::R;

void X11Desktop::select_events() {
  Display* d = dpy();
  // The root's own properties change seldom (the client list, the active window, the resources),
  // and keep those answers fresh for every connection.
  long root_mask = PropertyChangeMask;
  if (follows(DeskChange::Windows | DeskChange::Panels)) root_mask |= SubstructureNotifyMask;
  if (follows(DeskChange::Monitors)) root_mask |= StructureNotifyMask;
  x11().select_input(d, root(), root_mask);
  int error_base = 0;
  if (x11().rr_query_extension(d, &m_randr_event, &error_base)) {
    if (follows(DeskChange::Monitors)) {
      x11().rr_select_input(d, root(),
                            RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
  } else {
    m_randr_event = -1;
  }
  int event_base = 0;
  if (!follows(DeskChange::Pointer)) {
    m_xi_opcode = -1;
  } else if (x11().query_extension(d, "XInputExtension", &m_xi_opcode, &event_base, &error_base)) {
    int major = 2, minor = 2;
    if (x11().xi_query_version(d, &major, &minor) == Success) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawMotion);
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawButtonRelease);
      XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
      x11().xi_select_events(d, root(), &mask, 1);
    } else {
      m_xi_opcode = -1;
    }
  } else {
    m_xi_opcode = -1;
  }
  if (!x11().shape_query_extension(d, &m_shape_event, &error_base)) m_shape_event = -1;
  x11().flush(d);
}

void X11Desktop::drain() {
  if (m_x.dead()) return;
  while (x11().pending(dpy()) > 0) {
    XEvent event;
    x11().next_event(dpy(), &event);
    note(event);
  }
  forget_unfollowed();
}

void X11Desktop::forget_unfollowed() {
  if (!follows(DeskChange::Windows | DeskChange::Panels)) {
    m_stack.invalidate();
    m_frames.clear();
    m_facts.clear();
  }
  if (!follows(DeskChange::Monitors) || !follows(DeskChange::Panels)) m_monitors.reset();
  if (!follows(DeskChange::Monitors)) m_screen.reset();
  if (!follows(DeskChange::Panels)) {
    for (auto& [client, f] : m_facts) {
      f.strut.reset();
      f.largest.reset();
    }
  }
  if (!follows(DeskChange::Windows)) {
    for (auto& [client, f] : m_facts) f.click_through.reset();
  }
}

void X11Desktop::note(const XEvent& event) {
  const detail::X11Atoms& a = atoms();

  if (event.type == GenericEvent) {
    if (event.xcookie.extension == m_xi_opcode) m_pending = m_pending | DeskChange::Pointer;
    return;
  }
  if (m_randr_event >= 0 && (event.type == m_randr_event + RRScreenChangeNotify ||
                             event.type == m_randr_event + RRNotify)) {
    XEvent copy = event;
    x11().rr_update_configuration(&copy);
    m_monitors.reset();
    m_screen.reset();
    m_pending = m_pending | DeskChange::Monitors;
    return;
  }
  if (m_shape_event >= 0 && event.type == m_shape_event + ShapeNotify) {
    const auto& shape = reinterpret_cast<const XShapeEvent&>(event);
    if (auto it = m_facts.find(shape.window); it != m_facts.end()) it->second.click_through.reset();
    m_pending = m_pending | DeskChange::Windows;
    return;
  }
  if (event.type == PropertyNotify) {
    const XPropertyEvent& e = event.xproperty;
    if (e.window == root()) {
      if (e.atom == a.net_client_list || e.atom == a.net_client_list_stacking) {
        // A panel may have come or gone with the list.
        m_clients.reset();
        m_monitors.reset();
        m_pending = m_pending | DeskChange::Windows;
      } else if (e.atom == a.net_active_window) {
        m_active.reset();
        m_pending = m_pending | DeskChange::Windows;
      } else if (e.atom == a.net_workarea) {
        m_pending = m_pending | DeskChange::Panels;
      } else if (e.atom == a.resource_manager) {
        m_scale.reset();
        m_monitors.reset();
        m_pending = m_pending | DeskChange::Monitors;
      } else if (e.atom == a.net_supported || e.atom == a.net_supporting_wm_check) {
        m_wm.reset();
        m_supported.reset();
      }
      return;
    }
    // Only panels have their property notices sent here.
    if (e.atom == a.net_wm_strut || e.atom == a.net_wm_strut_partial) {
      if (auto it = m_facts.find(e.window); it != m_facts.end()) it->second.strut.reset();
      m_monitors.reset();
      m_pending = m_pending | DeskChange::Panels;
    } else if (e.atom == XA_WM_NORMAL_HINTS) {
      if (auto it = m_facts.find(e.window); it != m_facts.end()) it->second.largest.reset();
      m_pending = m_pending | DeskChange::Panels;
    } else if (e.atom == a.net_wm_state) {
      m_pending = m_pending | DeskChange::Panels;
    }
    return;
  }
  if (event.type == ConfigureNotify && event.xconfigure.window == root()) {
    m_screen.reset();
    m_monitors.reset();
    m_pending = m_pending | DeskChange::Monitors;
    return;
  }
  if (event.type == ReparentNotify || event.type == DestroyNotify) {
    // The client's frame may be another now: found again when next asked. What was known of a
    // client whose frame went, or of a window the window manager takes in, is forgotten: a new
    // window may carry a gone one's id, and it has none of the selections made on the old one.
    Window moved = event.type == ReparentNotify ? event.xreparent.window : event.xdestroywindow.window;
    m_frames.erase(moved);
    m_facts.erase(moved);
    std::erase_if(m_frames, [&](const auto& entry) {
      if (entry.second != moved) return false;
      m_facts.erase(entry.first);
      return true;
    });
    m_monitors.reset();
  }
  if (m_stack.apply(event, root())) {
    // A panel's frame moving is a panel change; anything else is the windows'.
    Window window = event.xany.window;
    if (event.type == ConfigureNotify) window = event.xconfigure.window;
    bool panel = false;
    for (const auto& [client, frame] : m_frames) {
      if (frame != window) continue;
      auto it = m_facts.find(client);
      panel = it != m_facts.end() && it->second.kind == WindowKind::Dock;
      break;
    }
    m_pending = m_pending | (panel ? DeskChange::Panels : DeskChange::Windows);
  }
}

void X11Desktop::poll_until(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left.count() <= 0) return;
  pollfd fds[2] = {{m_wake_fd, POLLIN, 0}, {-1, POLLIN, 0}};
  nfds_t count = 1;
  if (!m_x.dead()) {
    x11().flush(dpy());
    fds[1].fd = ConnectionNumber(dpy());
    count = 2;
  }
  int timeout = int(std::min<std::chrono::milliseconds::rep>(left.count(), 24L * 3600 * 1000));
  int ready = ::poll(fds, count, timeout);
  if (ready <= 0) return;  // the time-out, or a signal: the caller looks at the clock again
  if (fds[0].revents & POLLIN) {
    std::uint64_t value = 0;
    // Non-blocking: a second reader finding it empty is fine.
    if (::read(m_wake_fd, &value, sizeof value) == sizeof value) {
      m_pending = m_pending | DeskChange::Woken;
    }
  }
}

DeskChange X11Desktop::wait_for_change(std::chrono::milliseconds timeout, DeskChange interest) {
  const auto deadline = SteadyClock::now() + timeout;
  const DeskChange wanted = interest | DeskChange::Woken;
  for (;;) {
    drain();
    if (any(m_pending & wanted)) return std::exchange(m_pending, DeskChange{});
    if (SteadyClock::now() >= deadline) {
      return DeskChange::Timeout | std::exchange(m_pending, DeskChange{});
    }
    poll_until(deadline);
  }
}

void X11Desktop::wake() {
  std::uint64_t one = 1;
  // The counter only fails when it would overflow, and then a wake is pending anyway.
  (void)!::write(m_wake_fd, &one, sizeof one);
}

void X11Desktop::refresh_stack() {
  if (m_x.dead()) return;
  if (!m_stack.valid()) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<TopLevel> listed;
    if (x11().query_tree(dpy(), root(), &root_return, &parent, &children, &count)) {
      listed.reserve(count);
      for (unsigned i = 0; i < count; ++i) listed.push_back({children[i], {}, false, false, false, false});
      if (children) x11().free(children);
    }
    m_stack.reset(std::move(listed));
  }
  std::vector<Window> gone;
  for (const TopLevel& top : m_stack.bottom_to_top()) {
    if (top.known) continue;
    XWindowAttributes attributes;
    if (!x11().get_window_attributes(dpy(), top.id, &attributes)) {
      gone.push_back(top.id);
      continue;
    }
    TopLevel* w = m_stack.find_mutable(top.id);
    w->rect = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
               attributes.height + 2 * attributes.border_width};
    w->mapped = attributes.map_state != IsUnmapped;
    w->override_redirect = attributes.override_redirect != False;
    w->input_only = attributes.c_class == InputOnly;
    w->known = true;
  }
  for (Window id : gone) m_stack.erase(id);
}

const std::vector<Window>& X11Desktop::clients() {
  if (!m_clients) {
    auto list = m_x.read_longs(root(), atoms().net_client_list_stacking, XA_WINDOW);
    if (!list) list = m_x.read_longs(root(), atoms().net_client_list, XA_WINDOW);
    m_clients.emplace(list ? std::vector<Window>(list->begin(), list->end()) : std::vector<Window>{});
    // Forget what was known of clients that are gone.
    std::erase_if(m_facts, [&](const auto& entry) {
      return std::find(m_clients->begin(), m_clients->end(), entry.first) == m_clients->end();
    });
  }
  return *m_clients;
}

std::optional<Window> X11Desktop::frame_of(Window client) {
  if (auto it = m_frames.find(client); it != m_frames.end()) return it->second;
  Window w = client;
  for (int depth = 0; depth < 16; ++depth) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!x11().query_tree(dpy(), w, &root_return, &parent, &children, &count)) return std::nullopt;
    if (children) x11().free(children);
    if (parent == root() || parent == None) {
      m_frames[client] = w;
      return w;
    }
    w = parent;
  }
  return std::nullopt;
}

ClientFacts& X11Desktop::facts(Window client) { return m_facts[client]; }

WindowKind X11Desktop::kind_of(Window client) {
  ClientFacts& f = facts(client);
  if (!f.kind) f.kind = window_kind(NativeWindow{client});
  if (*f.kind == WindowKind::Dock && !f.watched && follows(DeskChange::Panels)) {
    // Panels announce their struts through property notices.
    x11().select_input(dpy(), client, PropertyChangeMask);
    f.watched = true;
  }
  return *f.kind;
}

std::optional<Strut> X11Desktop::strut_of(Window client) {
  ClientFacts& f = facts(client);
  if (!f.strut) {
    auto [width, height] = screen_size();
    auto values = m_x.read_longs(client, atoms().net_wm_strut_partial, XA_CARDINAL);
    if (!values || values->size() < 12) values = m_x.read_longs(client, atoms().net_wm_strut, XA_CARDINAL);
    std::optional<Strut> strut;
    if (values) {
      if (values->size() > 12) values->resize(12);
      if (values->size() > 4 && values->size() < 12) values->resize(4);
      strut = detail::strut_from_values(*values, width, height);
    }
    f.strut = strut;
  }
  return *f.strut;
}

std::optional<R> X11Desktop::largest_size(Window client) {
  ClientFacts& f = facts(client);
  if (!f.largest) {
    XSizeHints hints{};
    long supplied = 0;
    std::optional<R> largest;
    if (x11().get_wm_normal_hints(dpy(), client, &hints, &supplied) && (hints.flags & PMaxSize) &&
        hints.max_width > 0 && hints.max_height > 0) {
      largest = R{0, 0, hints.max_width, hints.max_height};
    }
    f.largest = largest;
  }
  return *f.largest;
}

bool X11Desktop::click_through(Window window) {
  if (m_shape_event < 0) return false;
  ClientFacts& f = facts(window);
  if (!f.click_through) {
    if (!f.shape_watched && follows(DeskChange::Windows)) {
      x11().shape_select_input(dpy(), window, ShapeNotifyMask);
      f.shape_watched = true;
    }
    int count = 0, ordering = 0;
    XRectangle* rects = x11().shape_get_rectangles(dpy(), window, ShapeInput, &count, &ordering);
    // An empty input shape lets every press through to what lies below.
    f.click_through = rects != nullptr ? count == 0 : false;
    if (rects) x11().free(rects);
    if (!rects && count == 0) {
      // No list at all: either an error (the window is gone) or an empty shape; tell them apart.
      XWindowAttributes attributes;
      f.click_through = x11().get_window_attributes(dpy(), window, &attributes) != 0;
    }
  }
  return *f.click_through;
}

std::pair<std::int32_t, std::int32_t> X11Desktop::screen_size() {
  if (!m_screen) {
    Window root_return = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!m_x.dead() &&
        x11().get_geometry(dpy(), root(), &root_return, &x, &y, &width, &height, &border, &depth)) {
      m_screen.emplace(std::int32_t(width), std::int32_t(height));
    } else {
      return {0, 0};
    }
  }
  return *m_screen;
}

double X11Desktop::screen_scale() {
  if (!m_scale) {
    auto text = m_x.read_text(root(), atoms().resource_manager);
    m_scale = text ? detail::scale_from_resources(*text) : 1.0;
  }
  return *m_scale;
}

bool X11Desktop::has_window_manager() {
  if (!m_wm) {
    auto check = m_x.read_long(root(), atoms().net_supporting_wm_check);
    m_wm = check && *check != 0 && m_x.read_long(Window(*check), atoms().net_supporting_wm_check) == check;
  }
  return *m_wm;
}

bool X11Desktop::supports(Atom atom) {
  if (!m_supported) {
    auto list = m_x.read_longs(root(), atoms().net_supported, XA_ATOM);
    m_supported.emplace(list ? std::vector<Atom>(list->begin(), list->end()) : std::vector<Atom>{});
  }
  return has_window_manager() && std::find(m_supported->begin(), m_supported->end(), atom) != m_supported->end();
}

bool X11Desktop::managed(Window window) {
  drain();
  const auto& list = clients();
  return has_window_manager() && std::find(list.begin(), list.end(), window) != list.end();
}

std::array<long, 4> X11Desktop::frame_extents(Window window) {
  std::array<long, 4> extents{};
  auto values = m_x.read_longs(window, atoms().net_frame_extents, XA_CARDINAL);
  if (values && values->size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) extents[i] = long(std::min<unsigned long>((*values)[i], 1L << 16));
  }
  return extents;
}

std::vector<MonitorInfo> X11Desktop::monitors() {
  drain();
  if (m_x.dead()) return {};
  if (m_monitors) return *m_monitors;
  auto [width, height] = screen_size();
  std::vector<MonitorInfo> out;
  if (m_randr_event >= 0) {
    int count = 0;
    XRRMonitorInfo* list = x11().rr_get_monitors(dpy(), root(), True, &count);
    for (int i = 0; list && i < count; ++i) {
      MonitorInfo monitor;
      auto [name, fresh] = m_atom_names.try_emplace(list[i].name);
      if (fresh) name->second = m_x.atom_name(list[i].name);
      // The monitor that RandR makes for an output carries the output's name.
      monitor.name = name->second;
      monitor.rect = {list[i].x, list[i].y, list[i].width, list[i].height};
      monitor.primary = list[i].primary != 0;
      out.push_back(std::move(monitor));
    }
    if (list) x11().rr_free_monitors(list);
  }
  if (out.empty() && width > 0 && height > 0) {
    out.push_back({"screen", {0, 0, width, height}, {}, 1.0, true});
  }
  // Without a primary output named, the monitor at the origin takes its place.
  if (std::none_of(out.begin(), out.end(), [](const MonitorInfo& m) { return m.primary; }) && !out.empty()) {
    auto at_origin = std::find_if(out.begin(), out.end(),
                                  [](const MonitorInfo& m) { return records::rect_contains(m.rect, 0, 0); });
    (at_origin != out.end() ? *at_origin : out.front()).primary = true;
  }
  std::vector<Strut> struts;
  for (Window client : clients()) {
    if (kind_of(client) != WindowKind::Dock) continue;
    if (auto strut = strut_of(client)) struts.push_back(*strut);
  }
  double scale = screen_scale();
  for (MonitorInfo& monitor : out) {
    monitor.work = detail::work_area(monitor.rect, struts, width, height);
    monitor.scale = scale;
  }
  m_monitors = out;
  return out;
}

std::vector<Panel> X11Desktop::panels() {
  drain();
  if (m_x.dead()) return {};
  refresh_stack();
  std::vector<Panel> out;
  std::vector<Window> list = clients();
  for (Window client : list) {
    if (kind_of(client) != WindowKind::Dock) continue;
    Panel panel;
    panel.window = NativeWindow{client};
    auto frame = frame_of(client);
    const TopLevel* top = frame ? m_stack.find(*frame) : nullptr;
    if (top && top->known) {
      panel.rect = top->rect;
      panel.visible = top->mapped;
    } else {
      auto rect = window_rect(panel.window);
      if (!rect) continue;
      panel.rect = *rect;
      panel.visible = window_visible(panel.window);
    }
    panel.strut = strut_of(client).value_or(Strut{});
    PanelReach reach = panel_reach(panel.strut, panel.rect, panel.visible, largest_size(client));
    panel.autohide = reach.autohide;
    panel.raised = reach.raised;
    out.push_back(panel);
  }
  return out;
}

std::vector<StackedWindow> X11Desktop::stacking(std::size_t limit) {
  drain();
  if (m_x.dead()) return {};
  refresh_stack();
  std::unordered_map<Window, Window> client_of;
  for (Window client : clients()) {
    if (auto frame = frame_of(client)) client_of[*frame] = client;
  }
  std::vector<StackedWindow> out;
  const auto& tops = m_stack.bottom_to_top();
  for (auto it = tops.rbegin(); it != tops.rend() && out.size() < limit; ++it) {
    if (it->input_only || !it->known) continue;
    auto client = client_of.find(it->id);
    // Unmapped windows that no window manager holds are nobody's (leaders, hidden helpers).
    if (client == client_of.end() && !it->mapped) continue;
    StackedWindow entry;
    entry.window = NativeWindow{client != client_of.end() ? client->second : it->id};
    entry.rect = it->rect;
    entry.visible = it->mapped;
    entry.click_through = entry.visible && click_through(Window(entry.window.id));
    out.push_back(entry);
  }
  return out;
}

NativeWindow X11Desktop::active_window() {
  drain();
  if (m_x.dead()) return {};
  if (!m_active) m_active = Window(m_x.read_long(root(), atoms().net_active_window).value_or(0));
  return NativeWindow{*m_active};
}

std::optional<Point> X11Desktop::pointer() {
  if (m_x.dead()) return std::nullopt;
  Window root_return = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!x11().query_pointer(dpy(), root(), &root_return, &child, &x, &y, &wx, &wy, &mask)) return std::nullopt;
  return Point{x, y};
}

bool X11Desktop::window_exists(NativeWindow window) {
  if (!window || m_x.dead()) return false;
  Window root_return = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  return x11().get_geometry(dpy(), Window(window.id), &root_return, &x, &y, &width, &height, &border,
                            &depth) != 0;
}

bool X11Desktop::window_visible(NativeWindow window) {
  if (!window || m_x.dead()) return false;
  XWindowAttributes attributes;
  if (!x11().get_window_attributes(dpy(), Window(window.id), &attributes)) return false;
  return attributes.map_state == IsViewable;
}

std::optional<R> X11Desktop::client_rect(NativeWindow window) {
  if (!window || m_x.dead()) return std::nullopt;
  Window root_return = 0, child = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!x11().get_geometry(dpy(), Window(window.id), &root_return, &x, &y, &width, &height, &border, &depth)) {
    return std::nullopt;
  }
  if (!x11().translate_coordinates(dpy(), Window(window.id), root(), 0, 0, &x, &y, &child))
    return std::nullopt;
  return R{x, y, std::int32_t(width), std::int32_t(height)};
}

std::optional<R> X11Desktop::window_rect(NativeWindow window) {
  if (!window || m_x.dead()) return std::nullopt;
  Window root_return = 0, child = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  Window w = Window(window.id);
  if (!x11().get_geometry(dpy(), w, &root_return, &x, &y, &width, &height, &border, &depth))
    return std::nullopt;
  if (!x11().translate_coordinates(dpy(), w, root(), 0, 0, &x, &y, &child)) return std::nullopt;
  // The frame a reparenting window manager draws around the client, when it says how thick.
  auto [left, right, top, bottom] = frame_extents(w);
  std::int64_t b = border;
  return R{std::int32_t(x - b - left), std::int32_t(y - b - top),
           std::int32_t(std::int64_t(width) + 2 * b + left + right),
           std::int32_t(std::int64_t(height) + 2 * b + top + bottom)};
}

WindowState X11Desktop::window_state(NativeWindow window) {
  WindowState state;
  if (!window) return state;
  auto list = m_x.read_longs(Window(window.id), atoms().net_wm_state, XA_ATOM);
  if (!list) return state;
  const detail::X11Atoms& a = atoms();
  bool vert = false, horz = false;
  for (unsigned long atom : *list) {
    if (atom == a.net_wm_state_fullscreen) state.fullscreen = true;
    if (atom == a.net_wm_state_maximized_vert) vert = true;
    if (atom == a.net_wm_state_maximized_horz) horz = true;
    if (atom == a.net_wm_state_hidden) state.hidden = true;
    if (atom == a.net_wm_state_above) state.above = true;
    if (atom == a.net_wm_state_skip_taskbar) state.skip_taskbar = true;
  }
  state.maximized = vert && horz;
  return state;
}

WindowKind X11Desktop::window_kind(NativeWindow window) {
  if (!window || m_x.dead()) return WindowKind::Normal;
  const detail::X11Atoms& a = atoms();
  auto types = m_x.read_longs(Window(window.id), a.net_wm_window_type, XA_ATOM);
  // The first type the window names that is known wins; the rest are helper kinds.
  for (unsigned long type : types.value_or(std::vector<unsigned long>{})) {
    if (type == a.net_wm_window_type_normal) return WindowKind::Normal;
    if (type == a.net_wm_window_type_dialog) return WindowKind::Dialog;
    if (type == a.net_wm_window_type_dock) return WindowKind::Dock;
    if (type == a.net_wm_window_type_desktop) return WindowKind::Desktop;
    return WindowKind::Tool;
  }
  Window owner = 0;
  if (x11().get_transient_for_hint(dpy(), Window(window.id), &owner) && owner) return WindowKind::Dialog;
  // Menus and tips that bypass the window manager and name no type.
  XWindowAttributes attributes;
  if (x11().get_window_attributes(dpy(), Window(window.id), &attributes) && attributes.override_redirect) {
    return WindowKind::Tool;
  }
  return WindowKind::Normal;
}

std::string X11Desktop::window_class(NativeWindow window) {
  if (!window || m_x.dead()) return {};
  XClassHint hint{nullptr, nullptr};
  if (!x11().get_class_hint(dpy(), Window(window.id), &hint)) return {};
  std::string out = hint.res_class ? hint.res_class : "";
  if (hint.res_name) x11().free(hint.res_name);
  if (hint.res_class) x11().free(hint.res_class);
  return base::to_valid_utf8(out);
}

std::string X11Desktop::window_title(NativeWindow window) {
  if (!window) return {};
  if (auto title = m_x.read_text(Window(window.id), atoms().net_wm_name)) return *title;
  return m_x.read_text(Window(window.id), XA_WM_NAME).value_or(std::string());
}


}  // namespace lumo::platform::detail

namespace lumo::platform {

Result<std::unique_ptr<Desktop>> create_x11_desktop() { return create_x11_desktop(kAnyDeskChange); }

Result<std::unique_ptr<Desktop>> create_x11_desktop(DeskChange follow) {
  detail::X11Display display = TRY(detail::X11Display::open());
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return Error::from_errno("eventfd", "for the desktop's wake", errno);
  return std::unique_ptr<Desktop>(std::make_unique<detail::X11Desktop>(std::move(display), wake, follow));
}

}  // namespace lumo::platform
