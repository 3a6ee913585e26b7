// The taskbar watch: keeps the notch bar in its place, hides it behind a full-screen window on its
// monitor, and follows the pointer for the bar, the bubble and the floating windows (hover, the
// pointer's position, covering windows, lost button releases), publishing what the pointer hook
// needs in WatchValues. It sleeps on the desktop's change wait: with nothing moving it does no
// work at all; while the pointer is near it follows it every 15 ms, otherwise at most every 100 ms,
// and it re-fits the placement at most twice a second, after the desktop said something changed.
#pragma once

#include "base/Forward.h"
#include "platform/Desktop.h"
#include "surfaces/NotchPlace.h"
#include "surfaces/NotchShared.h"
#include "surfaces/WatchValues.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::surfaces {

// The bar, then the bubble, kept above the other windows and raised to the top, each only while
// it is shown.
void raise_notch_and_bubble(platform::Desktop& desk, const NotchShared& shared);

// Whether a window that came to the foreground puts the bar and the bubble back on top: not for a
// tool window, the bar or the bubble, nor for the shell's own overlay classes.
bool should_reassert_topmost(std::string_view class_name, bool tool_window, bool own_window);

// The foreground changed to `foreground`: unless the bar is hidden for a full-screen window, an
// ordinary window puts the visible bar and bubble back on top.
void notch_win_event_proc(platform::Desktop& desk, const NotchShared& shared, const WatchValues& values,
                          NativeWindow foreground);

struct NotchWatchParts {
  NotchPlaceParts place;
  WatchValues& values;
  // The watch's own connection, opened on its thread.
  DesktopOpener open;
  base::Logger& log;
};

class NotchWatch {
 public:
  explicit NotchWatch(NotchWatchParts parts);
  ~NotchWatch();
  NotchWatch(const NotchWatch&) = delete;
  NotchWatch& operator=(const NotchWatch&) = delete;

  // The loop, on the "notch-watch" thread; returns once stop() was called. Without a desktop it
  // logs why and waits for the stop.
  void run();
  // Ends the loop and waits until run() has returned (at once when it never ran).
  void stop();
  // Starts the next pass at once (the pointer hook; a change of the bar's areas).
  void wake();

  // The loop on a given desktop, for run() and the tests; returns once stopped.
  void watch(platform::Desktop& desk);
  // One pass; `placement` runs the placement tick first. The time to wait before the next pass:
  // 15 ms while the pointer is near, else 100 ms.
  std::chrono::milliseconds pass(platform::Desktop& desk, bool placement);

 private:
  struct Pending {
    bool any = false;      // a button is still pending
    bool held = false;     // a bar or bubble press is held
  };

  // `foreground` is the pass's active window.
  void placement_tick(platform::Desktop& desk, NativeWindow foreground);
  bool is_hidden(platform::Desktop& desk, const NotchPlacement& placed, NativeWindow foreground);
  bool is_quiet(platform::Desktop& desk, const NotchPlacement& placed);
  void apply_suppress(platform::Desktop& desk, bool hidden, bool quiet);
  Pending lost_releases();
  // `stack` is the pass's stacking order, topmost first.
  bool covered_at(const std::vector<platform::StackedWindow>& stack, ScreenPoint p) const;
  bool float_windows(platform::Desktop& desk, const std::vector<platform::StackedWindow>& stack, ScreenPoint p);
  void follow_pointer(platform::Desktop& desk, ScreenPoint p, const Pending& pending, bool float_near);
  // What the hover and bubble hover would be at `p`, from the geometry of the last pass.
  struct Hovers {
    std::optional<bool> hover;  // none without the bar's window rectangle
    bool bubble = false;
  };
  Hovers hovers_at(ScreenPoint p, bool held) const;
  // Whether a pointer at its new place must be followed at once rather than at the pace: it
  // enters or leaves what counts as hovering, or comes near from afar.
  bool pointer_is_urgent(platform::Desktop& desk, bool near);
  void emit(std::string_view event, std::string payload);
  void refresh_monitors(platform::Desktop& desk);

  NotchWatchParts m_parts;
  NotchClock& m_clock;

  // Loop-local state, kept between passes.
  std::vector<platform::MonitorInfo> m_monitors;
  bool m_monitors_known = false;
  bool m_sent_hidden = false;
  bool m_sent_quiet = false;
  bool m_sent_hover = false;
  std::optional<ScreenPoint> m_sent_pointer;
  bool m_sent_bubble_hover = false;
  bool m_held = false;
  // The last pass found the pointer where the one before did, with no button pending: while it
  // stays so near the bar, passes have nothing new to find.
  bool m_still = false;
  std::optional<ScreenPoint> m_pass_pointer;
  // The geometry of the last pass.
  std::optional<records::R> m_notch_rect;
  double m_notch_scale = 1.0;
  std::optional<records::R> m_bubble_rect;
  NativeWindow m_foreground;

  // The running loop's desktop, for wake() and stop() from other threads.
  std::mutex m_mutex;
  std::condition_variable m_ended;
  platform::Desktop* m_desk = nullptr;
  bool m_running = false;
  bool m_woken = false;
  std::atomic<bool> m_stop{false};
};

}  // namespace lumo::surfaces
