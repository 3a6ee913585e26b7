// Connections to the desktop's display server are opened and closed one at a time in the process.
#pragma once

#include <functional>

namespace lumo::platform {

// Runs `open_or_close` while no other connection to the display server is being opened or closed
// in this process. The desktop layer's own connections always go through it; code that opens a
// connection of its own (a window toolkit starting up) wraps the opening in it: the process-wide
// handlers of the connections' errors the toolkit sets are then put behind the desktop layer's
// again, which hand the toolkit's own connections on to them. Where the display libraries need no
// such care it only runs `open_or_close`.
void with_display_setup_held(const std::function<void()>& open_or_close);

}  // namespace lumo::platform
