// JSON-lines text: one JSON value a line.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>
#include <vector>

namespace lumo::base {

// Cuts `text` into lines at line feeds (a carriage return before the line feed is dropped; a
// final line feed starts no further line), parses each line as one JSON value with white space
// allowed around it, and keeps the values that parse, in order. Objects keep their key order.
// Lines that do not parse are skipped without notice.
std::vector<nlohmann::ordered_json> parse_jsonl_values(std::string_view text);

}  // namespace lumo::base
