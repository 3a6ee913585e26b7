// Record writers: any record with a key table (RecordKeys.h) written in key order, with the
// table's omissions, as compact text, pretty text, or a JSON value tree. Value kinds mirror the
// reader's: texts, booleans, integers, doubles (shortest form, ".0" for whole numbers, null when
// not finite), floats (the shortest decimal that reads back as the same float), any JSON value,
// lists, pairs, maps (members in key order), optional values (null when absent and written), and
// nested records. Specialise ValueWriter for other types.
#pragma once

#include "base/JsonTree.h"
#include "base/JsonWriter.h"
#include "records/RecordKeys.h"

#include <charconv>
#include <cmath>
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
// form's keys, order and omissions; null for a record whose text nests deeper than
// base::kMaxJsonDepth (a deep value it holds). Include <nlohmann/json.hpp> to use it.
template <class T, class Json = nlohmann::ordered_json>
Json to_json_value(const T& value) {
  auto parsed = base::parse_json(to_json_text(value));
  return parsed ? std::move(*parsed) : Json();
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
    std::is_same_v<T, double> struct ValueWriter<T> {
  static void write(JsonWriter& w, T v) {
    if constexpr (std::is_same_v<T, double>)
      w.number(v);
    else if constexpr (std::is_signed_v<T>)
      w.number(static_cast<std::int64_t>(v));
    else
      w.number(static_cast<std::uint64_t>(v));
  }
};
// A float is written as its shortest decimal (1.234, not the 1.2339999675750732 of its double).
// That decimal has at most nine digits, so the double read from it prints back as the same
// decimal.
template <>
struct ValueWriter<float> {
  static void write(JsonWriter& w, float v) {
    if (!std::isfinite(v)) return w.null();
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    double wide = 0;
    std::from_chars(buffer, end, wide);
    w.number(wide);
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

// The members of a record in key order, without the braces around them: for writers that add
// members of their own before them.
template <Record R>
void write_members(JsonWriter& w, const R& record) {
  std::apply([&](const auto&... field) { (write_field(w, record, field), ...); }, RecordKeys<R>::fields);
}

// The record as one object. A record whose ValueWriter is declared in its header (so other
// records can hold it without seeing its key table) defines that writer with this.
template <Record R>
void write_record(JsonWriter& w, const R& record) {
  w.begin_object();
  write_members(w, record);
  w.end_object();
}

}  // namespace detail

template <Record R>
struct ValueWriter<R> {
  static void write(JsonWriter& w, const R& record) { detail::write_record(w, record); }
};

}  // namespace lumo::records
