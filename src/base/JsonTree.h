// JSON value trees: text from outside (bridge frames, command arguments, files that agents,
// helpers and users write) parsed into a tree with its nesting bounded, a tree written back as
// compact text, and typed members read out of one. Every tree made from outside text comes
// through parse_json: nlohmann parses and destroys trees without recursion, but copying,
// comparing and dumping one recurse once per level, so no deeper tree may ever be built.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::base {

// The first name that occurs twice in one object of a text.
struct JsonDuplicate {
  // Where that object is: for each value that holds it, from the top down, the member name it is
  // the value of, or its index (as text) when it is an array element. Empty for the top object.
  std::vector<std::string> path;
  std::string name;
};

// One JSON value with only JSON white space around it (a leading UTF-8 byte-order mark is
// skipped). Objects keep their members in text order; of a name given twice the later value is
// kept, in the earlier one's place. Refused with a message that names the position ("<what> at
// line L, column C"): a syntax error, a string that is not valid UTF-8 or holds a lone surrogate
// escape, and nesting deeper than kMaxJsonDepth (base/JsonReader.h) levels. Time is linear in the
// text, objects of many members included.
Result<nlohmann::ordered_json> parse_json(std::string_view text);
// The same, and sets `duplicate` to the first name given twice in one object (nullopt when none).
Result<nlohmann::ordered_json> parse_json(std::string_view text, std::optional<JsonDuplicate>& duplicate);

// The tree as compact JSON text (no white space), members in their order; text that is not valid
// UTF-8 is written with U+FFFD. Never fails, at any depth.
std::string compact_json(const nlohmann::ordered_json& value);

// The member `name` of `object` when `object` is an object holding it, of any type; null otherwise.
const nlohmann::ordered_json* find_member(const nlohmann::ordered_json& object, std::string_view name);
// The value reached from `value` through the object members `names` in turn (the value itself for
// no names); null when a step is not an object or lacks the member.
const nlohmann::ordered_json* find_member_at(const nlohmann::ordered_json& value,
                                             std::initializer_list<std::string_view> names);
// The member `name` of `object` when `object` is an object holding it as a string; null otherwise.
const std::string* string_member(const nlohmann::ordered_json& object, std::string_view name);
// The member when it is a non-negative integer (a negative number, a fraction or another type
// counts as absent).
std::optional<std::uint64_t> unsigned_member(const nlohmann::ordered_json& object, std::string_view name);
// The value find_member_at reaches when it is a string; null otherwise.
const std::string* string_member_at(const nlohmann::ordered_json& value,
                                    std::initializer_list<std::string_view> names);
// The string elements of an array, in order; other elements are passed over, and a value that is
// no array gives none.
std::vector<std::string> json_array_strings(const nlohmann::ordered_json& array);

}  // namespace lumo::base
