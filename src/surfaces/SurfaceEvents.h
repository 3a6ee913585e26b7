// How the desktop surfaces send their events to the pages: to the windows of one label, as JSON
// text. The application sends them through the shell; a send that finds no window is dropped.
#pragma once

#include <string>
#include <string_view>

namespace lumo::surfaces {

class SurfaceEvents {
 public:
  virtual ~SurfaceEvents() = default;
  // Any thread; never waits for a page.
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload) = 0;
};

// The label of the notch bar's window, which gets every "notch://" event.
inline constexpr std::string_view kNotchLabel = "main";

}  // namespace lumo::surfaces
