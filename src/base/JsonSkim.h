// Taking a few members out of large JSON texts without building them. The scan accepts exactly
// the texts a strict parser accepts (RFC 8259: one value with white space around it, strings of
// well-formed UTF-8 with valid escapes, no byte order mark) and hands out the raw text of the
// values asked for, so that a line of several megabytes costs one pass over its bytes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::base {

enum class SkimResult {
  NotJson,    // not exactly one JSON value
  NotObject,  // a valid JSON value of another kind
  Object,
};

// How far a text can be trusted. Text that was checked already (a value taken from a checked
// text) is only walked, not checked again, which is several times faster; walking text that is
// not valid JSON stays within it, but what it finds is then unspecified.
enum class JsonTrust { Unchecked, Checked };

// Whether `text` is exactly one JSON value, with optional white space around it.
bool json_is_valid(std::string_view text);

// Checks the whole of `text` (unless it is checked already) and, when it is one JSON object, sets
// `values[i]` to the raw text of the member named `keys[i]` (the later one when a key repeats, as
// parsers keep it), or to an empty view when there is none. A present value is never empty text.
// Keys are compared after their escapes are decoded. Unless the result is Object, every value is
// left empty.
SkimResult json_pick_members(std::string_view text, std::initializer_list<std::string_view> keys,
                             std::span<std::string_view> values, JsonTrust text_is = JsonTrust::Unchecked);

// A pick made inside one member's value while the text is checked, so that what a reader needs
// from deep in a large text is found in the same pass (a chat message's first text part, say):
// when the value of the member `keys[member]` is an object, `values` get its members named
// `keys`; when one of those, `keys[array]`, is an array, `element_values` get the members
// `element_keys` of its first object element that `accept` takes. Anything not found is empty,
// and a repeated key counts by its later value, at every level.
struct JsonInnerPick {
  std::size_t member = 0;
  std::initializer_list<std::string_view> keys;
  std::span<std::string_view> values;
  std::size_t array = 0;
  std::initializer_list<std::string_view> element_keys;
  std::span<std::string_view> element_values;
  bool (*accept)(std::span<const std::string_view> element_values) = nullptr;
};

// json_pick_members of unchecked text, which also makes the pick `inner` (whose values are all
// left empty too unless the result is Object).
SkimResult json_pick_members(std::string_view text, std::initializer_list<std::string_view> keys,
                             std::span<std::string_view> values, const JsonInnerPick& inner);

// Walks the elements of a JSON array text, in order; a text that is not an array has none. The
// text is walked as checked text (see JsonTrust): it is meant for values of a checked text.
class JsonElements {
 public:
  explicit JsonElements(std::string_view array_text);
  // The raw text of the next element; nullopt after the last one.
  std::optional<std::string_view> next();
  // The same, and for an element that is an object the raw text of its members named `keys`,
  // as json_pick_members gives them (all empty for other elements).
  std::optional<std::string_view> next_object(std::initializer_list<std::string_view> keys,
                                              std::span<std::string_view> values);

 private:
  const char* m_pos = nullptr;
  const char* m_end = nullptr;
};

// The decoded text of a JSON string value; nullopt when the value is not a valid JSON string.
std::optional<std::string> decode_json_string(std::string_view value);
// The same for a value taken from checked text, which is decoded without checking it again (see
// JsonTrust): readers of large lines decode their values after the line's one check.
std::optional<std::string> decode_json_string(std::string_view value, JsonTrust value_is);
// Whether the value is the JSON string `text` (after decoding).
bool json_string_equals(std::string_view value, std::string_view text);
// Whether the value is a JSON string (the first character of valid value text tells its kind).
inline bool json_is_string(std::string_view value) {
  return !value.empty() && value.front() == '"';
}
inline bool json_is_object(std::string_view value) {
  return !value.empty() && value.front() == '{';
}

}  // namespace lumo::base
