// One Xlib connection of the desktop layer: opened and closed with its object, its protocol
// errors recorded instead of ending the process, the atoms it names, and typed property reads.
#pragma once

#include "base/Result.h"
#include "platform/detail/X11Library.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform::detail {

// The atoms the desktop layer uses, interned in one round trip.
struct X11Atoms {
  Atom net_supported, net_supporting_wm_check, net_client_list, net_client_list_stacking,
      net_active_window, net_workarea, net_wm_state, net_wm_state_fullscreen,
      net_wm_state_maximized_vert, net_wm_state_maximized_horz, net_wm_state_hidden,
      net_wm_state_above, net_wm_state_skip_taskbar, net_wm_state_demands_attention,
      net_wm_window_type, net_wm_window_type_normal, net_wm_window_type_dialog,
      net_wm_window_type_dock, net_wm_window_type_desktop, net_wm_strut, net_wm_strut_partial,
      net_frame_extents, net_wm_name, utf8_string, net_moveresize_window, net_restack_window,
      net_wm_user_time, net_wm_user_time_window, resource_manager, wm_state;
};

class X11Display {
 public:
  // What the process-wide error handlers record about the connection.
  struct Health;

  // Opens the display named by DISPLAY.
  static Result<X11Display> open();
  X11Display(X11Display&& other) noexcept;
  X11Display& operator=(X11Display&&) = delete;
  X11Display(const X11Display&) = delete;
  ~X11Display();

  Display* get() const { return m_display; }
  Window root() const { return m_root; }
  int screen() const { return m_screen; }
  const X11Atoms& atoms() const { return m_atoms; }
  // The server went away: every question answers as for nothing from now on.
  bool dead() const;
  // Protocol errors seen on this connection so far (a window gone between two requests).
  std::uint64_t errors() const;
  // Makes the requests `send` sends (grabs another client may hold, say) and waits for the
  // server's answers: whether it refused any of them with a protocol error.
  template <class Send>
  bool refused(Send&& send) const {
    const std::uint64_t before = errors();
    send();
    x11().sync(m_display, False);
    return errors() != before;
  }

  // A property of 32-bit items (CARDINAL, WINDOW, ATOM), or nothing when the window or the
  // property is missing or of another format.
  std::optional<std::vector<unsigned long>> read_longs(Window window, Atom property,
                                                       Atom type = AnyPropertyType) const;
  std::optional<unsigned long> read_long(Window window, Atom property) const;
  // A text property: UTF8_STRING as it is, STRING as Latin-1, anything else through the locale;
  // always valid UTF-8.
  std::optional<std::string> read_text(Window window, Atom property) const;
  std::string atom_name(Atom atom) const;

 private:
  X11Display(Display* display, std::unique_ptr<Health> health);

  Display* m_display = nullptr;
  std::unique_ptr<Health> m_health;
  Window m_root = 0;
  int m_screen = 0;
  X11Atoms m_atoms{};
};

}  // namespace lumo::platform::detail
