// The floating windows' pointer input (the tasks board, the progress panel): the presses the
// pointer hook caught on them handed to their pages as "float://input" events, and the moves and
// resizes by the pointer that a page arms for a press it got (it never gets the real press, so
// the window manager's own move can't start). The window is moved by the notch-input thread
// itself while the button is held.
#pragma once

#include "surfaces/NotchShared.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::platform {
class Desktop;
}

namespace lumo::surfaces {

class SurfaceEvents;

// The "float://input" payload: kind, button (the page's numbering: left 0, middle 1, right 2,
// extra 3 and 4), x and y (client-relative, logical, two decimals), sx and sy (screen, logical),
// id.
std::string float_input_payload(std::string_view kind, std::uint8_t button, ScreenPoint point,
                                 ScreenPoint client_origin, double scale, std::uint64_t press_id);

// Sends "float://input" to the floating window with handle `window`; nothing when it is not
// registered.
void forward_pointer_to_float(platform::Desktop& desk, NotchShared& shared, SurfaceEvents& events,
                              NativeWindow window, std::string_view kind, std::uint8_t button, ScreenPoint point,
                              std::uint64_t press_id);

// One pointer move while a button pressed on `window` is held: moves or resizes the window when a
// drag is armed for that press, else sends the page a "move".
void float_drag_step(platform::Desktop& desk, NotchShared& shared, SurfaceEvents& events, NativeWindow window,
                     ScreenPoint point);

// Arms a move of `window` for its held left press `id`; false when that press is not held on
// that window or the window's rectangle can't be read.
bool float_move_start(platform::Desktop& desk, NotchShared& shared, NativeWindow window, std::uint64_t id);

// Arms a resize: the size grows with the pointer in the directions of the signs of `dx` and `dy`,
// never below `min_w` by `min_h` logical pixels at the window's scale; false as for the move.
bool start_float_resize(platform::Desktop& desk, NotchShared& shared, NativeWindow window, std::uint64_t id,
                        std::int32_t dx, std::int32_t dy, double min_w, double min_h);

}  // namespace lumo::surfaces
