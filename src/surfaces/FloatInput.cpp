/*
 * Turns pointer activity on a floating window into page events, or into moving and resizing the
 * window. A page arms a drag with float_move_start or start_float_resize, which store it in the
 * shared button table only while the named left press is held on that window. Each later
 * float_drag_step checks that press again, then either changes the window or forwards a plain
 * move. The table is reached only through shared.buttons.with, and the window calls are made
 * outside its callback.
 */
#include "surfaces/FloatInput.h"

#include "platform/Desktop.h"
#include "surfaces/NotchPointer.h"
#include "surfaces/NotchState.h"
#include "surfaces/SurfaceEvents.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace lumo::surfaces {

namespace {

// The button bit in the page's mouse-event numbering; the left button, none or several give 0.
int page_button(std::uint8_t button) {
  switch (button) {
    case kRightButton: return 2;
    case kMiddleButton: return 1;
    case kExtraButton1: return 3;
    case kExtraButton2: return 4;
    default: return 0;
  }
}

std::int32_t sign(std::int32_t v) {
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Whether the held left press `id` (or, with id 0 given, any held left press) is `window`'s.
bool left_press_held_on(const PointerButtonTable& table, NativeWindow window, std::uint64_t id) {
  // An id of 0 matches no press. The id must equal that of the press in the left button's slot, so
  // a drag armed for an earlier press stops applying once another id is there.
  return id != 0 && (table.pending & kLeftButton) && table.press_id[0] == id &&
         table.owner[0].kind == PressOwnerKind::Float && table.owner[0].window == window;
}

}  // namespace

std::string float_input_payload(std::string_view kind, std::uint8_t button, ScreenPoint point,
                                 ScreenPoint client_origin, double scale, std::uint64_t press_id) {
  // The negated test also catches NaN, which "scale <= 0" would let through.
  if (!(scale > 0)) scale = 1.0;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["kind"] = kind;
  payload["button"] = page_button(button);
  // With the client origin at 100, the pointer at 251 and scale 1.5, 151 / 1.5 * 100 = 10066.67
  // rounds to 10067 and is sent as 100.67.
  payload["x"] = nearest((point.x - client_origin.x) / scale * 100) / 100;
  payload["y"] = nearest((point.y - client_origin.y) / scale * 100) / 100;
  payload["sx"] = point.x / scale;
  payload["sy"] = point.y / scale;
  payload["id"] = press_id;
  return payload.dump();
}

void forward_pointer_to_float(platform::Desktop& desk, NotchShared& shared, SurfaceEvents& events,
                              NativeWindow window, std::string_view kind, std::uint8_t button, ScreenPoint point,
                              std::uint64_t press_id) {
  std::optional<std::string> label = shared.float_windows.label_of(window);
  if (!label) return;
  ScreenPoint origin;
  if (auto client = desk.client_rect(window)) origin = {client->x, client->y};
  events.emit_to(*label, "float://input",
                 float_input_payload(kind, button, point, origin, window_scale(desk, window), press_id));
}

void float_drag_step(platform::Desktop& desk, NotchShared& shared, SurfaceEvents& events, NativeWindow window,
                     ScreenPoint point) {
  struct Armed {
    FloatDrag drag;
    ScreenPoint press;
  };
  // The drag and its press point are copied out in one callback, so both belong to the same press.
  std::optional<Armed> armed = shared.buttons.with([&](PointerButtonTable& table) -> std::optional<Armed> {
    if (table.drag.mode == FloatDragMode::None || !left_press_held_on(table, window, table.drag.id))
      return std::nullopt;
    return Armed{table.drag, table.press_point[0]};
  });
  if (armed && armed->drag.mode == FloatDragMode::Move) {
    // When the rectangle can't be read, the step falls through and the page gets the move instead.
    if (auto rect = desk.window_rect(window)) {
      // The grabbed point stays under the pointer, at the same fraction of the window's size
      // however the size changed on the way.
      const std::int32_t left = clamp_i32(std::int64_t{point.x} - saturate_i32(nearest(rect->w * armed->drag.fx)));
      const std::int32_t top = clamp_i32(std::int64_t{point.y} - saturate_i32(nearest(rect->h * armed->drag.fy)));
      desk.move_window(window, {left, top});
      return;
    }
  } else if (armed && armed->drag.mode == FloatDragMode::Resize) {
    const FloatDrag& d = armed->drag;
    // Counted from the press and the starting size, not from the previous step, so rounding can't
    // add up. Starting at width 400 with dx -1, a press at 100 and the pointer at 60 give 400 +
    // (-1)(-40) = 440; a dx of 0 keeps 400.
    const std::int64_t width = std::int64_t{d.width} + std::int64_t{sign(d.dx)} * (std::int64_t{point.x} - armed->press.x);
    const std::int64_t height = std::int64_t{d.height} + std::int64_t{sign(d.dy)} * (std::int64_t{point.y} - armed->press.y);
    desk.resize_window(window, std::max(d.min_w, clamp_i32(width)), std::max(d.min_h, clamp_i32(height)));
    return;
  }
  forward_pointer_to_float(desk, shared, events, window, "move", 0, point, 0);
}

bool float_move_start(platform::Desktop& desk, NotchShared& shared, NativeWindow window, std::uint64_t id) {
  auto rect = desk.window_rect(window);
  if (!rect) return false;
  return shared.buttons.with([&](PointerButtonTable& table) {
    if (!left_press_held_on(table, window, id)) return false;
    const ScreenPoint press = table.press_point[0];
    FloatDrag drag;
    drag.id = id;
    drag.mode = FloatDragMode::Move;
    // A left edge at 100, a width of 800 and a press at 300 give 0.25; a later step at pointer 500
    // then puts the left edge at 500 - 200 = 300. A window without width gets 0 instead of a
    // division by zero.
    drag.fx = rect->w > 0 ? static_cast<double>(press.x - rect->x) / rect->w : 0;
    drag.fy = rect->h > 0 ? static_cast<double>(press.y - rect->y) / rect->h : 0;
    table.drag = drag;
    return true;
  });
}

bool start_float_resize(platform::Desktop& desk, NotchShared& shared, NativeWindow window, std::uint64_t id,
                        std::int32_t dx, std::int32_t dy, double min_w, double min_h) {
  auto rect = desk.window_rect(window);
  if (!rect) return false;
  const double scale = window_scale(desk, window);
  FloatDrag drag;
  drag.id = id;
  drag.mode = FloatDragMode::Resize;
  drag.dx = dx;
  drag.dy = dy;
  // The limits arrive in logical pixels but are compared with the window's unscaled size: 320 at
  // scale 1.5 becomes 480.
  drag.min_w = saturate_i32(nearest(min_w * scale));
  drag.min_h = saturate_i32(nearest(min_h * scale));
  drag.width = rect->w;
  drag.height = rect->h;
  return shared.buttons.with([&](PointerButtonTable& table) {
    // Checked in the callback that stores the drag, as the button may have been released while the
    // rectangle and scale were read. A refusal leaves the table's drag as it was.
    if (!left_press_held_on(table, window, id)) return false;
    table.drag = drag;
    return true;
  });
}

}  // namespace lumo::surfaces
