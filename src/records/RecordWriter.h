// Record writers: any record with a key table (RecordKeys.h) written in key order, with the
// table's omissions, as compact text, pretty text, or a JSON value tree. Value kinds mirror the
// reader's: texts, booleans, integers, doubles (shortest form, ".0" for whole numbers, null when
// not finite), any JSON value, lists, pairs, maps (members in key order), optional values (null
// when absent and written), and nested records. Specialise ValueWriter for other types.
#pragma once

#include "base/JsonWriter.h"
#include "records/RecordKeys.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumo::records {

using base::JsonStyle;
using base::JsonWriter;

template <class T>
struct ValueWriter;

template <class T>
void serialize(JsonWriter& w, const T& value) {
  ValueWriter<T>::write(w, value);
}

template <class T>
std::string to_json_text(const T& value, JsonStyle style = JsonStyle::Compact) {
  JsonWriter w(style);
  serialize(w, value);
  return w.take();
}

// The in-memory value form: the compact text read back, so the value has exactly the text
// form's keys, order and omissions. Include <nlohmann/json.hpp> to use it.
template <class T, class Json = nlohmann::ordered_json>
Json to_json_value(const T& value) {
  // The writer's text is always well-formed JSON, so the non-throwing parse always succeeds.
  return Json::parse(to_json_text(value), nullptr, /*allow_exceptions=*/false);
}

// --- value kinds ---

template <>
struct ValueWriter<std::string> {
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};
template <>
struct ValueWriter<bool> {
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) ||
    std::is_floating_point_v<T> struct ValueWriter<T> {
  static void write(JsonWriter& w, T v) {
    if constexpr (std::is_floating_point_v<T>)
      w.number(static_cast<double>(v));
    else if constexpr (std::is_signed_v<T>)
      w.number(static_cast<std::int64_t>(v));
    else
      w.number(static_cast<std::uint64_t>(v));
  }
};
template <class T>
requires std::is_same_v<T, nlohmann::ordered_json>
struct ValueWriter<T> {
  static void write(JsonWriter& w, const T& v) { w.value(v); }
};
template <class T>
struct ValueWriter<std::optional<T>> {
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v)
      ValueWriter<T>::write(w, *v);
    else
      w.null();
  }
};
template <class T>
struct ValueWriter<std::vector<T>> {
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v)
      ValueWriter<T>::write(w, item);
    w.end_array();
  }
};
template <>
struct ValueWriter<std::pair<std::string, std::string>> {
  static void write(JsonWriter& w, const std::pair<std::string, std::string>& v) {
    w.begin_array();
    w.string(v.first);
    w.string(v.second);
    w.end_array();
  }
};
template <class T>
struct ValueWriter<std::map<std::string, T>> {
  static void write(JsonWriter& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [name, item] : v) {
      w.key(name);
      ValueWriter<T>::write(w, item);
    }
    w.end_object();
  }
};

namespace detail {

template <class M>
bool is_left_out(const M& value, Write policy) {
  switch (policy) {
    case Write::Always:
      return false;
    case Write::Never:
      return true;
    case Write::IfSet:
      if constexpr (requires { value.has_value(); }) return !value.has_value();
      return false;
    case Write::IfTrue:
      if constexpr (std::is_same_v<M, bool>) return !value;
      return false;
    case Write::IfNotEmpty:
      if constexpr (requires { value.empty(); }) return value.empty();
      if constexpr (requires { value.has_value(); }) {
        if (!value.has_value()) return true;
        if constexpr (requires { value->empty(); }) return value->empty();
      }
      return false;
  }
  return false;
}

template <class R, class M>
void write_field(JsonWriter& w, const R& record, const Field<R, M>& field) {
  const M& value = record.*field.member;
  if (is_left_out(value, field.write)) return;
  w.key(field.name);
  ValueWriter<M>::write(w, value);
}

}  // namespace detail

template <Record R>
struct ValueWriter<R> {
  static void write(JsonWriter& w, const R& record) {
    w.begin_object();
    std::apply([&](const auto&... field) { (detail::write_field(w, record, field), ...); },
               RecordKeys<R>::fields);
    w.end_object();
  }
};

}  // namespace lumo::records
