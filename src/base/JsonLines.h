// JSON-lines text: one JSON value a line, as agents, child processes and the system's own logs
// write it. A line that is not valid UTF-8 is read lossily (U+FFFD in place of the broken bytes),
// so one bad byte costs at most its own line's text and reading goes on; a surrogate escape that is
// not half of a pair (JavaScript writes them for a string cut inside a pair) reads as U+FFFD too.
// A line that does not parse (a half-written last line, a value nested too deep) is skipped.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace lumo::base {

// One line's value (the line without its line feed; a carriage return at its end is dropped), as
// parse_json reads it; nullopt when the line is blank or does not parse. Objects keep their order.
std::optional<nlohmann::ordered_json> parse_json_line(std::string_view line);
// The values of the lines of `text` that parse, in order; the last line counts without a line
// feed too.
std::vector<nlohmann::ordered_json> parse_json_lines(std::string_view text);

}  // namespace lumo::base
