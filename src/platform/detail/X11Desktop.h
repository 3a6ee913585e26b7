// The desktop on X11, split over two files: the connection's events, its caches and the
// questions (X11DesktopLinux.cpp), and the actions on our own windows with the screen capture
// (X11DesktopActionsLinux.cpp). Only those two files include it.
#pragma once

#include "platform/Desktop.h"
#include "platform/detail/X11Capture.h"
#include "platform/detail/X11Display.h"
#include "platform/detail/X11Stack.h"

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumo::platform::detail {

using SteadyClock = std::chrono::steady_clock;

// What is known of one managed client; read once, or again after a notice says it changed.
struct ClientFacts {
  std::optional<WindowKind> kind;
  bool watched = false;                  // its property notices come to this connection
  std::optional<std::optional<Strut>> strut;
  std::optional<bool> click_through;
  bool shape_watched = false;
  std::optional<std::optional<records::R>> largest;  // a panel's maximum size (0, 0, w, h)
};

class X11Desktop final : public Desktop {
 public:
  X11Desktop(X11Display display, int wake_fd, DeskChange follow)
      : m_x(std::move(display)), m_wake_fd(wake_fd), m_follow(follow) {
    select_events();
  }
  ~X11Desktop() override { ::close(m_wake_fd); }

  std::vector<MonitorInfo> monitors() override;
  std::vector<Panel> panels() override;
  std::vector<StackedWindow> stacking(std::size_t limit) override;
  NativeWindow active_window() override;
  std::optional<Point> pointer() override;
  bool window_exists(NativeWindow window) override;
  bool window_visible(NativeWindow window) override;
  std::optional<records::R> window_rect(NativeWindow window) override;
  std::optional<records::R> client_rect(NativeWindow window) override;
  WindowState window_state(NativeWindow window) override;
  WindowKind window_kind(NativeWindow window) override;
  std::string window_class(NativeWindow window) override;
  std::string window_title(NativeWindow window) override;
  void move_window(NativeWindow window, Point origin) override;
  void resize_window(NativeWindow window, std::int32_t width, std::int32_t height) override;
  void set_window_rect(NativeWindow window, records::R rect) override;
  void show_without_activating(NativeWindow window) override;
  void hide_window(NativeWindow window) override;
  void set_keep_above(NativeWindow window, bool above) override;
  void raise_window(NativeWindow window) override;
  bool give_foreground(NativeWindow window) override;
  void demand_attention(NativeWindow window) override;
  Result<CapturedImage> capture(records::R rect) override;
  DeskChange wait_for_change(std::chrono::milliseconds timeout,
                             DeskChange interest = kAnyDeskChange) override;
  void wake() override;

 private:
  Display* dpy() const { return m_x.get(); }
  Window root() const { return m_x.root(); }
  const detail::X11Atoms& atoms() const { return m_x.atoms(); }

  void select_events();
  bool follows(DeskChange change) const { return any(m_follow & change); }
  // Drops what the notices this connection does not follow would have kept fresh.
  void forget_unfollowed();
  // Reads every event that has arrived and notes what it changed; never blocks.
  void drain();
  void note(const XEvent& event);
  // Blocks until the connection or the wake handle has something, or the deadline passes.
  void poll_until(SteadyClock::time_point deadline);

  void refresh_stack();
  const std::vector<Window>& clients();
  std::optional<Window> frame_of(Window client);
  ClientFacts& facts(Window client);
  WindowKind kind_of(Window client);
  std::optional<Strut> strut_of(Window client);
  std::optional<records::R> largest_size(Window client);
  bool click_through(Window window);
  std::pair<std::int32_t, std::int32_t> screen_size();
  double screen_scale();
  bool managed(Window window);
  // A window just shown is mapped, then taken in by the window manager a moment later; until
  // then the manager neither focuses nor flags it. Waits, up to the deadline, for the manager to
  // list it; false without a window manager, or when it never does.
  bool await_managed(Window window, SteadyClock::time_point deadline);
  bool has_window_manager();
  bool supports(Atom atom);
  // Frame extents: left, right, top, bottom.
  std::array<long, 4> frame_extents(Window window);
  void send_to_root(Window window, Atom type, std::array<long, 5> data);
  void change_state(Window window, bool add, Atom state);
  void move_resize(Window window, std::optional<Point> origin,
                   std::optional<std::pair<std::int32_t, std::int32_t>> size);

  X11Display m_x;
  X11AreaCapture m_capture{m_x};
  int m_wake_fd = -1;
  DeskChange m_follow = kAnyDeskChange;
  int m_randr_event = -1;
  int m_xi_opcode = -1;
  int m_shape_event = -1;
  DeskChange m_pending = DeskChange{};

  detail::X11Stack m_stack;
  std::optional<std::vector<Window>> m_clients;  // bottom of the stacking order first
  std::optional<Window> m_active;
  std::optional<std::vector<MonitorInfo>> m_monitors;
  std::optional<double> m_scale;
  std::optional<std::pair<std::int32_t, std::int32_t>> m_screen;
  std::optional<bool> m_wm;
  std::optional<std::vector<Atom>> m_supported;
  std::unordered_map<Window, Window> m_frames;  // client to its child of the root
  std::unordered_map<Window, ClientFacts> m_facts;
  std::unordered_map<Atom, std::string> m_atom_names;
};

}  // namespace lumo::platform::detail
