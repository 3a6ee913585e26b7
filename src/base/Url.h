// Percent-encoding of a path segment, percent-decoding and query values of URLs. Two decoding rules: a path keeps "+" as it is, a
// query component (application/x-www-form-urlencoded) reads "+" as a space. Under both, "%XX"
// with two hex digits is that byte and a "%" not followed by two hex digits stays as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::base {

// One path segment as it goes into a URL: every byte but ASCII letters, digits, "-", ".", "_" and
// "~" as "%XX" (upper-case hex), so a value can never add a segment, a query or a fragment; the
// dots of "." and ".." are encoded too.
std::string percent_encode_segment(std::string_view text);

// A path or other URL part: "%XX" decoded, "+" kept.
std::string percent_decode(std::string_view text);
// The same into `out`, which has room for at least `text.size()` bytes (decoding never
// lengthens); returns the decoded length. For callers that decode without allocating.
std::size_t percent_decode_into(std::string_view text, char* out);

// Whether `text` is a well-formed web address to hand to a browser: "http://" or "https://" as
// written (lower case), a host (a name of ASCII letters, digits, "-" and "." or of letters beyond
// ASCII, an IPv4 address, or an IPv6 address in brackets), optionally a user part before "@" and
// a port of 1 to 5 digits up to 65535, then any path, query and fragment. Refused besides: text
// that is not valid UTF-8, a space or control character anywhere (ASCII or Unicode: U+00A0, the
// line separators, zero-width and direction marks), a backslash, and a "%" not followed by two
// hex digits.
bool is_web_url(std::string_view text);

// A query name or value: "%XX" decoded and "+" read as a space.
std::string query_decode(std::string_view text);

// The decoded value of the first parameter called `name` in a query ("a=1&b=2", without the
// "?"); "" for a parameter with no "="; nullopt when none is called so. Names are compared as
// written, undecoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace lumo::base
