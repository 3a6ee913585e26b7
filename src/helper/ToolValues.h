// How the helper's tools take JSON values: when a value counts as given (`truthy`), how a value
// is printed (`value_text`), and the strict parse of a text they are handed. Objects keep their
// members in insertion order throughout.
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

// One JSON value as base::parse_json reads it, except that a byte-order mark is refused too; the
// message names the position.
Result<Json> parse_json_value(std::string_view text);
// The value of the text, or null when it is not one JSON value.
Json parse_json_or_null(std::string_view text);

// The text without one leading UTF-8 byte-order mark.
std::string strip_bom(std::string text);

}  // namespace lumo::helper
