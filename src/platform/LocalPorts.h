// Whether a TCP port on this machine's loopback address is free right now.
#pragma once

#include <cstdint>

namespace lumo::platform {

// Opens a TCP listener on 127.0.0.1 at `port` and closes it at once: true when that worked. Nothing
// holds the port afterwards.
bool local_port_free(std::uint16_t port);

}  // namespace lumo::platform
