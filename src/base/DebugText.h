// Texts written the way Rust's `{:?}` writes a string, for values whose printed form peers and
// stored records compare byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace lumo::base {

// Appends `text` in double quotes with `"`, `\`, line feed, carriage return, tab and NUL escaped
// and the other control characters as `\u{hex}`; every other byte as it is.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace lumo::base
