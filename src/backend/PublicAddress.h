// Which network addresses a request for an outside site may reach.
#pragma once

#include <string_view>

namespace lumo::backend {

// True for a numeric IPv4 or IPv6 address on the public internet; false for text that is not an
// address and for this computer, private networks, link-local, shared (carrier) space,
// documentation, benchmarking, multicast and reserved ranges. An IPv4 address written in IPv6
// (mapped, or under the 64:ff9b:: translation prefix) is judged as the IPv4 address.
bool is_public_address(std::string_view address);

// True for a numeric address of this computer: 127.0.0.0/8 or ::1.
bool is_loopback_address(std::string_view address);

}  // namespace lumo::backend
