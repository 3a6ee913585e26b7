// What the desktop surfaces (the notch bar, the bubble, the floating windows) ask of the window
// system: monitors and their work areas, other programs' windows as facts (rectangle, state,
// stacking order, class and title as text), the panels, a few actions on our own windows, a
// capture of screen pixels, and a wait for the next change that another thread can cut short.
#pragma once

#include "base/Result.h"
#include "records/WindowPlacement.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {

// A top-level window of the window system (the X11 window id); 0 is no window.
struct NativeWindow {
  std::uint64_t id = 0;

  explicit operator bool() const { return id != 0; }
  bool operator==(const NativeWindow&) const = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const Point&) const = default;
};

// One monitor: its name (the output's name), its full rectangle and its work area (the rectangle
// without the panels docked on it) in physical pixels, its scale (DPI / 96) and the primary flag.
struct MonitorInfo {
  std::string name;
  records::R rect;
  records::R work;
  double scale = 1.0;
  bool primary = false;

  bool operator==(const MonitorInfo&) const = default;
};

// The window manager's view of a window.
struct WindowState {
  bool maximized = false;   // in both directions
  bool fullscreen = false;
  bool hidden = false;      // minimized
  bool above = false;       // kept above ordinary windows
  bool skip_taskbar = false;

  bool operator==(const WindowState&) const = default;
};

// What kind of window it says it is. A tool window never shows in the task list or the window
// switcher (utility, toolbar, menu, splash, notification and other helper types).
enum class WindowKind { Normal, Dialog, Tool, Dock, Desktop };

// One entry of the stacking order.
struct StackedWindow {
  NativeWindow window;
  records::R rect;            // the outer rectangle, frame included
  bool visible = false;       // mapped (not minimized, not on another workspace)
  bool click_through = false; // takes no pointer input at all (an empty input shape)
  bool cloaked = false;       // drawn by nobody though mapped; the X11 desktop has no such state

  bool operator==(const StackedWindow&) const = default;
};

// The space a panel keeps for itself on each side of the screen, in physical pixels from that
// side of the whole screen, with the range along the side it covers.
struct Strut {
  std::int32_t left = 0, right = 0, top = 0, bottom = 0;
  std::int32_t left_start_y = 0, left_end_y = 0;
  std::int32_t right_start_y = 0, right_end_y = 0;
  std::int32_t top_start_x = 0, top_end_x = 0;
  std::int32_t bottom_start_x = 0, bottom_end_x = 0;

  bool operator==(const Strut&) const = default;
};

// A panel (a dock window: a taskbar). `autohide`: it keeps less room than it takes when shown,
// so it slides over other windows; `raised`: such a panel is shown out at full size right now.
struct Panel {
  NativeWindow window;
  records::R rect;
  Strut strut;
  bool visible = false;
  bool autohide = false;
  bool raised = false;

  bool operator==(const Panel&) const = default;
};

// Screen pixels: width x height, 4 bytes each in the order blue, green, red, unused; rows top to
// bottom.
struct CapturedImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// What woke a wait, as bits; Timeout alone when nothing did.
enum class DeskChange : unsigned {
  Nothing = 0,  // not "None": X11 headers define that as a macro
  Timeout = 1u << 0,
  Woken = 1u << 1,     // wake() from another thread
  Pointer = 1u << 2,   // the pointer moved or a button changed
  Windows = 1u << 3,   // a window came, went, moved, restacked or changed state; the active window
  Monitors = 1u << 4,  // the monitor set or a monitor's geometry
  Panels = 1u << 5,    // a panel moved, resized or changed the room it keeps
};
constexpr DeskChange operator|(DeskChange a, DeskChange b) {
  return static_cast<DeskChange>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr DeskChange operator&(DeskChange a, DeskChange b) {
  return static_cast<DeskChange>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}
constexpr bool any(DeskChange changes) { return changes != DeskChange::Nothing; }
constexpr DeskChange kAnyDeskChange =
    DeskChange::Pointer | DeskChange::Windows | DeskChange::Monitors | DeskChange::Panels;

// One connection to the window system. An object is used from one thread at a time (each worker
// makes its own); only wake() may be called from any thread. Questions about a window that is
// gone answer as for no window (nothing, false, empty text); actions on one do nothing.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Monitors in the system's order (the primary one need not be first); empty when none can be read.
  virtual std::vector<MonitorInfo> monitors() = 0;
  // Panels, bottom of the stacking order first.
  virtual std::vector<Panel> panels() = 0;

  // Top-level windows from the top of the stacking order down, at most `limit` of them.
  virtual std::vector<StackedWindow> stacking(std::size_t limit) = 0;
  // The window that has the keyboard focus (the foreground window), or none.
  virtual NativeWindow active_window() = 0;
  virtual std::optional<Point> pointer() = 0;

  virtual bool window_exists(NativeWindow window) = 0;
  virtual bool window_visible(NativeWindow window) = 0;
  // The outer rectangle on the screen, frame included.
  virtual std::optional<records::R> window_rect(NativeWindow window) = 0;
  // The client area (without the frame) on the screen.
  virtual std::optional<records::R> client_rect(NativeWindow window) = 0;
  virtual WindowState window_state(NativeWindow window) = 0;
  virtual WindowKind window_kind(NativeWindow window) = 0;
  // The class another program gave its window, and its title: text to show or compare, never
  // anything to run. Empty when there is none.
  virtual std::string window_class(NativeWindow window) = 0;
  virtual std::string window_title(NativeWindow window) = 0;

  // Our own windows. None of these gives the window the keyboard focus.
  virtual void move_window(NativeWindow window, Point origin) = 0;
  virtual void resize_window(NativeWindow window, std::int32_t width, std::int32_t height) = 0;
  // The outer rectangle, frame included.
  virtual void set_window_rect(NativeWindow window, records::R rect) = 0;
  virtual void show_without_activating(NativeWindow window) = 0;
  virtual void hide_window(NativeWindow window) = 0;
  virtual void set_keep_above(NativeWindow window, bool above) = 0;
  // To the top of the stacking order (of the windows kept above, when it is one).
  virtual void raise_window(NativeWindow window) = 0;
  // Asks for the keyboard focus for the window; true when it holds it afterwards (the window
  // manager may refuse; the answer waits for it a short moment).
  virtual bool give_foreground(NativeWindow window) = 0;
  // Marks the window as wanting the user (its task-list entry flashes) until it gets the focus.
  virtual void demand_attention(NativeWindow window) = 0;

  // The screen pixels of `rect` as they are shown; what of it lies off the screen is black.
  virtual Result<CapturedImage> capture(records::R rect) = 0;

  // Blocks until something in `interest` changes, wake() is called or `timeout` passes; answers
  // what it saw (Timeout alone when nothing). Uses no processor time while it waits.
  virtual DeskChange wait_for_change(std::chrono::milliseconds timeout,
                                     DeskChange interest = kAnyDeskChange) = 0;
  // Ends the current or the next wait at once. Safe from any thread.
  virtual void wake() = 0;

  // The monitor of the window's rectangle, by nearest_monitor below.
  std::optional<MonitorInfo> monitor_of(NativeWindow window);
};

// The monitor holding the point, else the one nearest to it.
std::optional<MonitorInfo> nearest_monitor(const std::vector<MonitorInfo>& monitors, Point point);
// The monitor sharing the largest area with the rectangle, else the one nearest to it.
std::optional<MonitorInfo> nearest_monitor(const std::vector<MonitorInfo>& monitors, records::R rect);

// A connection to the X11 display named by DISPLAY; an error when there is none or it refuses.
Result<std::unique_ptr<Desktop>> create_x11_desktop();
// The same, keeping up only with the changes in `follow`: its waits see only those, and the
// answers they would keep fresh (the stacking order, the monitors, the panels) are read anew at
// every call instead. A connection that is seldom asked follows nothing, so that no notices pile
// up for it.
Result<std::unique_ptr<Desktop>> create_x11_desktop(DeskChange follow);

}  // namespace lumo::platform
