// Tests of a text's characters by their Unicode class.
#pragma once

#include <string_view>

namespace lumo::base {

// True when the text is valid UTF-8 and each character is a Unicode letter, number or mark
// (general categories L, N and M) or one of the ASCII characters in `also`.
bool only_alphanumeric_marks_or(std::string_view text, std::string_view also);

}  // namespace lumo::base
