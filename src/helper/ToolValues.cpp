/*
 * Small rules for JSON values and texts that the tools share: whether a value counts as given, how
 * it prints, and how a text is parsed with a leading byte-order mark refused or removed.
 */
#include "helper/ToolValues.h"

#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

namespace lumo::helper {

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      // Unsigned values have their own case so that those above the signed range are read without
      // conversion.
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
  }
  // Reached only by a type outside the enumerators above.
  return false;
}

const Json* truthy_member(const Json& object, std::string_view name) {
  // Tested first, because an array or a plain value has no members to find.
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !truthy(*it)) return nullptr;
  return &*it;
}

std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return base::compact_json(value);
}

Result<Json> parse_json_value(std::string_view text) {
  // base::parse_json passes over a byte-order mark; a text handed to a tool must not start with one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return Error("a byte-order mark is not JSON at line 1, column 1", base::ErrorKind::InvalidData);
  return base::parse_json(text);
}

Json parse_json_or_null(std::string_view text) {
  // The text "null" and a text that fails to parse give the same result here; use parse_json_value
  // where the difference matters.
  auto value = parse_json_value(text);
  return value ? std::move(*value) : Json();
}

std::string strip_bom(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

}  // namespace lumo::helper
