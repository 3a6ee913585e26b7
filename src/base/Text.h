// Text helpers over UTF-8: Unicode case mapping and white space (ICU), scalar counts and cutting.
// Counts are Unicode scalar values, not bytes, unless a name says bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumo::base {

bool is_valid_utf8(std::string_view text);
// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (as lossy decoders do).
std::string to_valid_utf8(std::string_view text);

// The number of Unicode scalar values: the bytes that are not UTF-8 continuation bytes.
std::size_t scalar_count(std::string_view text);

// Full Unicode lower-casing (root locale); invalid UTF-8 sequences are kept as they are.
std::string to_lower(std::string_view text);
// Lower-cases A to Z only.
std::string ascii_lower(std::string_view text);

// Without leading and/or trailing Unicode white space (the White_Space property).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);
// Every character that is not a Unicode letter or number (general categories L and N) replaced
// by `replacement`, one for each; each byte of an ill-formed sequence counts as one character.
std::string replace_non_alphanumeric(std::string_view text, char replacement);

// The first `count` characters of the text (all of it when it has fewer); nothing is added.
std::string_view first_scalars(std::string_view text, std::size_t count);

// The text itself when it has at most `max` characters; otherwise its first `max` - 1 characters
// and "…" (U+2026), exactly `max` characters in all. With `max` 0 a non-empty text becomes "…".
std::string truncate_ellipsis(std::string_view text, std::size_t max);

}  // namespace lumo::base
