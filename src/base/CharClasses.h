// Tests of a text's characters by their Unicode class.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {

// True when the text is valid UTF-8 and each character is a Unicode letter, number or mark
// (general categories L, N and M) or one of the ASCII characters in `also`.
bool only_alphanumeric_marks_or(std::string_view text, std::string_view also);

// The longest runs of letters and decimal digits (of any script) and of the ASCII characters in
// `also`, in order; every other character (and each byte of an invalid sequence) separates them.
std::vector<std::string> letter_digit_runs(std::string_view text, std::string_view also = {});

// The characters (Unicode scalar values) of a UTF-8 text; an invalid sequence gives U+FFFD.
std::u32string utf8_scalars(std::string_view text);
// Appends the UTF-8 form of one character.
void append_utf8(std::string& out, char32_t c);

// Unicode's properties of one character: Uppercase, Lowercase, and Alphabetic or a numeric type.
bool is_uppercase_scalar(char32_t c);
bool is_lowercase_scalar(char32_t c);
bool is_alphanumeric_scalar(char32_t c);

}  // namespace lumo::base
