// The first character of a text in upper case, as labels built from lower-case names want it.
#pragma once

#include <string>
#include <string_view>

namespace lumo::base {

// The text with its first character replaced by its full Unicode upper-case mapping (which may be
// up to three characters, as "ß" gives "SS"); the rest, and an ill-formed first byte, unchanged.
std::string capitalize_first(std::string_view text);

}  // namespace lumo::base
