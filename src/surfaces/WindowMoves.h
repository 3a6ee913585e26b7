// Moving the application's own windows: a floating window to where its saved frame says, the hub
// to its saved frame, a dialog-like window centred on the notch bar's monitor, a window brought
// to the front (or flagged for the user when the window manager refuses), and the frames the
// floating windows and the hub save. Windows are named by their labels; the shell moves them and
// the desktop connection tells the monitors and the foreground window.
#pragma once

#include "platform/Desktop.h"
#include "records/WindowPlacement.h"
#include "shell/Shell.h"
#include "surfaces/WindowFrames.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::surfaces {

class NotchState;
class SharedDesktop;

class WindowMoves {
 public:
  struct Parts {
    shell::Shell& shell;
    SharedDesktop& desk;
    const NotchState& notch;
  };

  explicit WindowMoves(Parts parts) : m_parts(parts) {}

  // The monitors as the window system has them now; none when it can't tell.
  std::vector<platform::MonitorInfo> monitors();

  // The monitor of `monitors` that holds the notch bar; none before the bar is placed or without
  // monitors.
  std::optional<platform::MonitorInfo> notch_monitor(const std::vector<platform::MonitorInfo>& monitors) const;

  // Moves the window to `rect` (outer, physical pixels): first its position, then its size. X11
  // has no per-monitor DPI that a move could change behind the window's back, so nothing is left
  // to correct after the move.
  void set_window_rect_dpi(std::string_view label, const records::R& rect);

  // Centres the window on the notch bar's monitor (else the primary, else the first) so that it
  // shows w x h logical pixels of page, its frame included.
  void center_window_on_monitor(std::string_view label, double w, double h);

  // Shows the window (restored when minimized) and asks for the focus; when the window manager
  // refuses, the window is marked as wanting the user until it gets the focus. True when it holds
  // the focus afterwards.
  bool focus_window_or_flash(std::string_view label);

  // A floating window of logical size w x h placed from its saved frame (the value of
  // "<label>_pos", or none); nothing without monitors.
  void place_float_window(std::string_view label, const nlohmann::ordered_json* saved, double w, double h);

  // What board_pos_set and progress_pos_set save for the window: measured where the window
  // really is, else {"x", "y", "logical": true} from the page's numbers.
  nlohmann::ordered_json set_float_window_position(std::string_view label, double x, double y);

  // The saved "hub_frame" read against the monitors as they are now.
  HubFrame read_hub_frame(const nlohmann::ordered_json* saved);
  // Puts the hub (made just now) on a valid saved frame.
  void apply_hub_frame(std::string_view label, const HubFrame& frame);
  // For every move, resize, state change and frame change of the window as the window system
  // reports them, on the loop thread: the frame the window has as the event is handled.
  void note_frame_event(std::string_view label);
  // The new "hub_frame" for the hub as it is now; none when it is gone, hidden or minimized, its
  // frame cannot be read, or it is no longer the frame noted at its latest event. The window
  // manager changes a window in steps (a maximize takes the border away, moves the window, then
  // tells the frame's new extents), and the shell reads the window's place as the display has it
  // now but its state as the handled events told it: a frame read after a step whose events are
  // not handled yet mixes the two and is not one the user left. Those events note the frame again
  // and bring the next save.
  std::optional<nlohmann::ordered_json> hub_frame_to_save(std::string_view label, const nlohmann::ordered_json* saved);

 private:
  // The scale of the monitor that holds most of `rect`; 1.0 without monitors.
  double scale_at(const records::R& rect);

  Parts m_parts;
  std::mutex m_mutex;
  std::map<std::string, shell::WindowFrame, std::less<>> m_noted;
};

}  // namespace lumo::surfaces
