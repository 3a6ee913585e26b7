#include "base/JsonTree.h"

#include "base/JsonReader.h"
#include "base/Text.h"
#include "base/JsonWriter.h"
#include "base/detail/JsonTape.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

namespace lumo::base {

namespace {

using Json = nlohmann::ordered_json;
// nlohmann's ordered_map, a vector of (name, value) pairs; its operator[] takes a name, so
// members are reached by position through the vector.
using Members = Json::object_t::Container;

// Objects of fewer members are searched for a name one by one; from this size on, an index of
// their names keeps a wide object linear (ordered_map's own insertion scans every member).
constexpr std::size_t kIndexFrom = 16;

// The offset of the bracket that opens level `depth` + 1 of `text`, a text nested that deep.
std::size_t offset_past_depth(std::string_view text, std::size_t depth) {
  std::size_t open = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++open > depth) return i;
    } else if ((c == '}' || c == ']') && open > 0) {
      --open;
    }
  }
  return text.size();
}

// nlohmann's SAX events made into a tree, refusing nesting past kMaxJsonDepth.
class TreeBuilder {
 public:
  TreeBuilder(Json& root, std::optional<JsonDuplicate>* duplicate) : m_root(root), m_duplicate(duplicate) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t&) { return false; }  // never produced by the JSON format
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    Level& level = m_open.back();
    Members& members = level.value->get_ref<Json::object_t&>();
    std::size_t found = find_member(level, members, name);
    if (found < members.size()) {
      if (m_duplicate && !*m_duplicate) *m_duplicate = JsonDuplicate{path(), name};
      m_member = &members[found].second;
      *m_member = nullptr;
      return true;
    }
    // Emplaced on the vector itself: the name is known to be new, so ordered_map's scan is skipped.
    members.emplace_back(std::move(name), nullptr);
    if (!level.index.empty()) level.index.emplace(members.back().first, members.size() - 1);
    m_member = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // A whole value followed by more text reads better as what it is.
    m_error = m_whole ? "trailing characters" : detail::parse_error_reason(ex.what());
    m_error_offset = position > 0 ? position - 1 : 0;
    return false;
  }

  bool too_deep() const { return m_too_deep; }
  const std::string& error() const { return m_error; }
  std::size_t error_offset() const { return m_error_offset; }

 private:
  struct Level {
    Json* value;
    // Names of the members from kIndexFrom on; empty until the object grows that large.
    std::unordered_map<std::string, std::size_t> index;
  };

  std::size_t find_member(Level& level, const Members& members, const std::string& name) {
    if (members.size() < kIndexFrom) {
      for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i].first == name) return i;
      return members.size();
    }
    if (level.index.empty()) {
      level.index.reserve(members.size() * 2);
      for (std::size_t i = 0; i < members.size(); ++i)
        level.index.emplace(members[i].first, i);
    }
    auto it = level.index.find(name);
    return it == level.index.end() ? members.size() : it->second;
  }

  // Where the next value goes: the root, the end of the open array, or the member named last.
  Json& slot() {
    if (m_open.empty()) return m_root;
    Json& top = *m_open.back().value;
    if (top.is_array()) return top.get_ref<Json::array_t&>().emplace_back();
    return *m_member;
  }

  template <class V>
  bool put(V&& value) {
    slot() = Json(std::forward<V>(value));
    m_whole = m_open.empty();
    return true;
  }

  bool open(Json::value_t kind) {
    if (m_open.size() >= kMaxJsonDepth) {
      m_too_deep = true;
      return false;
    }
    Json& value = slot();
    value = Json(kind);
    m_open.push_back(Level{&value, {}});
    return true;
  }

  bool close() {
    m_open.pop_back();
    m_whole = m_open.empty();
    return true;
  }

  // The way from the top to the open object: member names and element indexes. While a value is
  // open its holders grow no further, so the last element or the member being read is the one.
  std::vector<std::string> path() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i + 1 < m_open.size(); ++i) {
      const Json& holder = *m_open[i].value;
      const Json* inner = m_open[i + 1].value;
      if (holder.is_array()) {
        names.push_back(std::to_string(holder.size() - 1));
        continue;
      }
      for (const auto& [name, member] : holder.get_ref<const Json::object_t&>())
        if (&member == inner) names.push_back(name);
    }
    return names;
  }

  Json& m_root;
  std::optional<JsonDuplicate>* m_duplicate;
  std::vector<Level> m_open;
  Json* m_member = nullptr;
  bool m_whole = false;  // a whole top value has been read
  bool m_too_deep = false;
  std::string m_error;
  std::size_t m_error_offset = 0;
};

Result<Json> parse(std::string_view text, std::optional<JsonDuplicate>* duplicate) {
  // nlohmann takes a NUL byte for the end of the input, so a value followed by a NUL and then
  // anything at all would read as that value alone.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return detail::error_at_offset(text, nul, "a NUL byte is not JSON");
  Json root;
  TreeBuilder builder(root, duplicate);
  if (Json::sax_parse(text.begin(), text.end(), &builder)) return root;
  if (builder.too_deep())
    return detail::error_at_offset(text, offset_past_depth(text, kMaxJsonDepth),
                                   fmt::format("nesting deeper than {} levels", kMaxJsonDepth));
  std::string what = builder.error().empty() ? "the JSON text could not be read" : builder.error();
  // nlohmann counts a read past the end; the position is that of the last byte there is.
  std::size_t offset = std::min(builder.error_offset(), text.empty() ? 0 : text.size() - 1);
  return detail::error_at_offset(text, offset, what);
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  return parse(text, nullptr);
}

Result<Json> parse_json(std::string_view text, std::optional<JsonDuplicate>& duplicate) {
  duplicate.reset();
  return parse(text, &duplicate);
}

std::string compact_json(const Json& value) {
  JsonWriter writer(JsonStyle::Compact);
  writer.value(value);
  return writer.take();
}

const Json* find_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const Json& member_or_null(const Json& object, std::string_view name) {
  static const Json kNull;
  const Json* value = find_member(object, name);
  return value ? *value : kNull;
}

const Json* find_member_at(const Json& value, std::initializer_list<std::string_view> names) {
  const Json* at = &value;
  for (std::string_view name : names)
    if (at = find_member(*at, name); !at) return nullptr;
  return at;
}

const std::string* string_member(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

const std::string* string_member_at(const Json& value, std::initializer_list<std::string_view> names) {
  const Json* member = find_member_at(value, names);
  return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view name) {
  const Json* it = find_member(object, name);
  if (!it) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A value built in memory may hold a non-negative integer as a signed one.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::string string_or_empty(const Json& object, std::string_view name) {
  const std::string* text = string_member(object, name);
  return text ? *text : std::string();
}

std::string string_or(const Json& object, std::string_view name, std::string_view fallback) {
  const std::string* text = string_member(object, name);
  return text ? *text : std::string(fallback);
}

std::optional<std::string> string_or_none(const Json& object, std::string_view name) {
  const std::string* text = string_member(object, name);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> non_empty_string_or_none(const Json& object, std::string_view name) {
  const std::string* text = string_member(object, name);
  return text && !text->empty() ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> trimmed_string_or_none(const Json& object, std::string_view name) {
  const std::string* text = string_member(object, name);
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim(*text);
  return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

std::string_view string_view_or_empty(const Json& object, std::string_view name) {
  const std::string* text = string_member(object, name);
  return text ? std::string_view(*text) : std::string_view();
}

std::string member_as_text_or_empty(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  if (!member || member->is_null()) return {};
  return member->is_string() ? member->get<std::string>() : compact_json(*member);
}

bool bool_or(const Json& object, std::string_view name, bool fallback) {
  const Json* member = find_member(object, name);
  return member && member->is_boolean() ? member->get<bool>() : fallback;
}

std::optional<bool> bool_or_none(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  return member && member->is_boolean() ? std::optional<bool>(member->get<bool>()) : std::nullopt;
}

double number_or(const Json& object, std::string_view name, double fallback) {
  const Json* member = find_member(object, name);
  return member && member->is_number() ? member->get<double>() : fallback;
}

const Json* object_member(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  return member && member->is_object() ? member : nullptr;
}

std::vector<std::string> json_array_strings(const nlohmann::ordered_json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const nlohmann::ordered_json& item : array)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace lumo::base
