// The store's small steps over transcript-like JSON values: reading typed members, writing one
// compact line, and parsing lines lossily (bytes that are not UTF-8 become U+FFFD, so one bad
// byte costs at most its own line's text, never the file).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store::detail {

// The member when it is a string.
const std::string* string_member(const nlohmann::ordered_json& value, std::string_view name);
// The member when it is a non-negative integer (a negative number, a fraction or another type
// counts as absent).
std::optional<std::uint64_t> unsigned_member(const nlohmann::ordered_json& value, std::string_view name);

// The value as compact JSON; text that is not valid UTF-8 is written with U+FFFD.
std::string compact_json(const nlohmann::ordered_json& value);

// One line's value (without its line end; a carriage return at its end is dropped), or nullopt
// when it does not parse.
std::optional<nlohmann::ordered_json> parse_json_line(std::string_view line);
// Every line of `bytes` that parses, in order; the last line counts without a line feed.
std::vector<nlohmann::ordered_json> parse_json_lines(std::string_view bytes);

}  // namespace lumo::store::detail
