// Whether a TCP port on this machine's loopback address is free right now, and one the system
// picks as free.
#pragma once

#include "base/Result.h"

#include <cstdint>

namespace lumo::platform {

// Opens a TCP listener on 127.0.0.1 at `port` and closes it at once: true when that worked. Nothing
// holds the port afterwards.
bool local_port_free(std::uint16_t port);

// A port the system gives a TCP listener on 127.0.0.1 at port 0; the listener is closed again, so
// the port is only likely to stay free. The system's error when no listener could be opened.
Result<std::uint16_t> reserve_local_port();

}  // namespace lumo::platform
