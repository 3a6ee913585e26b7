// Placing the notch bar: the wanted placement fitted to the monitors as they are now, the window
// moved there, the front end told where the bar landed, and the bubble asked to follow. Also the
// areas the front end reports inside the bar and the drag handle's position it saves.
#pragma once

#include "records/WindowPlacement.h"
#include "surfaces/NotchState.h"
#include "surfaces/SharedDesktop.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {
class DataFolder;
class Desktop;
}  // namespace lumo::platform

namespace lumo::surfaces {

class BubbleFollow;
class NotchShapeFollow;
class NotchShared;
class SurfaceEvents;

// What a placement reaches: the bar's record, the notch window's id, the bubble, the pages and the
// shape of the bar's window.
struct NotchPlaceParts {
  NotchState& state;
  NotchShared& shared;
  BubbleFollow& bubble;
  SurfaceEvents& events;
  NotchShapeFollow& shape;
};

// Fits the stored want to `desk`'s monitors, stores the result, moves the notch window there when
// it is elsewhere, and, when `force` is set or the placement changed, sends "notch://placed" and
// has the bubble and the window's shape follow. Nothing without a want or without a monitor: nothing moves or is sent.
std::optional<NotchPlacement> place_notch(platform::Desktop& desk, const NotchPlaceParts& parts, bool force);

// The `notch_handle` setting: edge, pos (clamped to 0..1), monitor and monitor_rect (null when
// absent), in that order.
nlohmann::ordered_json notch_handle_value(records::Edge edge, double pos, const std::optional<std::string>& monitor,
                                          const std::optional<records::R>& monitor_rect);
// Writes it; a failed write is dropped (the handle is only a convenience for the next start).
void save_notch_handle(const platform::DataFolder& data, records::Edge edge, double pos,
                       const std::optional<std::string>& monitor, const std::optional<records::R>& monitor_rect);

// The front end's three area lists: stamps the areas time, replaces them, and has the bubble and
// the window's shape follow when the shown areas changed.
void set_notch_areas(const NotchPlaceParts& parts, std::vector<NotchArea> hover, std::vector<NotchArea> hit,
                     std::vector<NotchArea> shown);
// The front end's sign of life (notch_win_alive): the areas count for another 2 seconds.
void notch_alive(const NotchPlaceParts& parts);
// The bar's page starts to load: its areas are gone until it reports them again, and its window
// shows nothing meanwhile.
void clear_notch_areas(const NotchPlaceParts& parts);

// The placement as the commands reach it, on their own desktop connection (a connection serves
// one thread at a time; the taskbar watch has its own). The connection is made on first use and
// made again after a failure to open.
class NotchPlacer {
 public:
  NotchPlacer(NotchPlaceParts parts, DesktopOpener open);
  ~NotchPlacer();

  const NotchPlaceParts& parts() const { return m_parts; }
  NotchState& state() const { return m_parts.state; }

  // place_notch on the commands' connection; nothing without a desktop.
  std::optional<NotchPlacement> place(bool force);

 private:
  NotchPlaceParts m_parts;
  SharedDesktop m_desk;
};

}  // namespace lumo::surfaces
