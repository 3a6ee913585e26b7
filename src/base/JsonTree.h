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
// The same member, or a JSON null when there is none.
const nlohmann::ordered_json& member_or_null(const nlohmann::ordered_json& object, std::string_view name);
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
// Typed members that say in their name what a missing member gives. A member of another type
// than the one asked for counts as missing, and so does every member of a value that is no object.
// The string member copied; empty when missing.
std::string string_or_empty(const nlohmann::ordered_json& object, std::string_view name);
// The string member copied; `fallback` when missing.
std::string string_or(const nlohmann::ordered_json& object, std::string_view name, std::string_view fallback);
// The string member copied; nullopt when missing.
std::optional<std::string> string_or_none(const nlohmann::ordered_json& object, std::string_view name);
// The string member copied; nullopt when missing or empty.
std::optional<std::string> non_empty_string_or_none(const nlohmann::ordered_json& object,
                                                    std::string_view name);
// The string member without its surrounding white space; nullopt when missing or blank.
std::optional<std::string> trimmed_string_or_none(const nlohmann::ordered_json& object, std::string_view name);
// A view of the string member inside the tree; empty when missing.
std::string_view string_view_or_empty(const nlohmann::ordered_json& object, std::string_view name);
// The member of any type as text: a string as it is, null as the empty text, any other value as
// compact JSON (a number 3 reads as "3"); empty when missing.
std::string member_as_text_or_empty(const nlohmann::ordered_json& object, std::string_view name);
// The boolean member; `fallback` when missing.
bool bool_or(const nlohmann::ordered_json& object, std::string_view name, bool fallback);
// The boolean member; nullopt when missing.
std::optional<bool> bool_or_none(const nlohmann::ordered_json& object, std::string_view name);
// The member when it is a number of any kind, as a double; `fallback` when missing.
double number_or(const nlohmann::ordered_json& object, std::string_view name, double fallback);
// The member when it is an object; null otherwise.
const nlohmann::ordered_json* object_member(const nlohmann::ordered_json& object, std::string_view name);

// The string elements of an array, in order; other elements are passed over, and a value that is
// no array gives none.
std::vector<std::string> json_array_strings(const nlohmann::ordered_json& array);

}  // namespace lumo::base
