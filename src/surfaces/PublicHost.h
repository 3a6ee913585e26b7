// Which host names may be looked up on the public network, by their text alone.
#pragma once

#include <string_view>

namespace lumo::surfaces {

// True when `host` (white space at its ends trimmed) could be a public DNS name: 1 to 253
// characters of ASCII letters, digits, "-" and ".", with a "." that is neither first nor last;
// not ending in ".local", ".localhost", ".internal", ".lan", ".home", ".test", ".invalid" or
// ".example" (compared in exact letter case); not made only of digits and dots (a numeric
// address). A port ("a.b:8080") is refused.
//
// It judges the name only. A request must also check the addresses the name resolves to, each
// redirect and icon link included, since a public name can point at a private address; reading
// or writing the icon cache makes no request and needs only this rule.
bool is_public_host(std::string_view host);

}  // namespace lumo::surfaces
