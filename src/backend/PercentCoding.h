// The small text codings of the sign-in: a URL component percent-encoded and decoded, and text
// made safe to place in an HTML page.
#pragma once

#include <string>
#include <string_view>

namespace lumo::backend {

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view text);

// "+" as a space and "%XX" (two hex digits) as that byte; any other "%" stays. The bytes are then
// read as UTF-8, an ill-formed sequence becoming U+FFFD.
std::string percent_decode_component(std::string_view text);

// "&", "<" and ">" as their entities; quotes stay, so the result goes only between tags.
std::string html_escape(std::string_view text);

}  // namespace lumo::backend
