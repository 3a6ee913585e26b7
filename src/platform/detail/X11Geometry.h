// The desktop's geometry rules on X11 that need no connection: the struts the panels keep, a
// monitor's work area from them, and the screen's scale from the X resources.
#pragma once

#include "platform/Desktop.h"

#include <optional>
#include <string_view>
#include <vector>

namespace lumo::platform::detail {

// _NET_WM_STRUT_PARTIAL (12 values) or _NET_WM_STRUT (4 values: the whole length of each side);
// nothing for any other length.
std::optional<Strut> strut_from_values(const std::vector<unsigned long>& values,
                                       std::int32_t screen_width, std::int32_t screen_height);

// The monitor's rectangle without the room that the struts keep on it. A strut counts on a
// monitor when the band it keeps along its side of the screen overlaps the monitor, so a panel
// on one monitor never shrinks the monitor beside it.
records::R work_area(const records::R& monitor, const std::vector<Strut>& struts,
                     std::int32_t screen_width, std::int32_t screen_height);

// Xft.dpi / 96 from the RESOURCE_MANAGER text; 1.0 without a usable value.
double scale_from_resources(std::string_view resources);

// A panel that can be thicker than the room it keeps slides over the windows beside it: it hides
// itself to a strip and comes out when wanted. `largest` is the thickness it says it can take
// (its maximum size), or its current one when it names none.
struct PanelReach {
  bool autohide = false;
  bool raised = false;
};
PanelReach panel_reach(const Strut& strut, const records::R& rect, bool visible,
                       std::optional<records::R> largest);

}  // namespace lumo::platform::detail
