// The JSON rules the helper's tools share: when a value counts as given (`truthy`), how a value
// is printed (`value_text`), and compact writing and strict parsing of JSON text. Objects keep
// their members in insertion order throughout.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace lumo::helper {

using Json = nlohmann::ordered_json;

// null, false, 0, "", [] and {} are not truthy; every other value is.
bool truthy(const Json& value);
// The member `name` of `object` when `object` is an object holding it and it is truthy; null
// otherwise (so a missing member and an empty one read the same).
const Json* truthy_member(const Json& object, std::string_view name);

// A string's own text; any other value's compact JSON text.
std::string value_text(const Json& value);
// Compact JSON text (no white space), members in their order. Never fails: text that is not
// valid UTF-8 is written with U+FFFD.
std::string compact_json(const Json& value);

// One JSON value; only JSON white space may stand around it. A byte-order mark, a syntax error
// and nesting deeper than 128 levels are refused with a message that names the position.
Result<Json> parse_json_value(std::string_view text);
// The value of the text, or null when it is not one JSON value.
Json parse_json_or_null(std::string_view text);

// The text without one leading UTF-8 byte-order mark.
std::string strip_bom(std::string text);

}  // namespace lumo::helper
