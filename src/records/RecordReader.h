// Record readers: any record with a key table (RecordKeys.h), and the value kinds it is made of.
//
// The rules are the same for every record:
// - a name that is no key is skipped (its value must still be well-formed JSON), any number of times;
// - a key seen twice in one object refuses the record ("duplicate field"), whatever the values;
// - a value of the wrong kind refuses the record; nothing of a refused record is returned;
// - after the closing brace, missing keys are taken in key order: an optional member stays
//   absent, any other member keeps the default of the record's own member initialiser, and the
//   first required key refuses the record ("missing field");
// - a record whose table says `array_form` may also be given as an array of its values in key
//   order; values may be left off the end only after the last required one, and none at all
//   when the table also says `array_needs_every_value`.
// The kind of a key follows from its member's type: std::string (text), bool, std::uint64_t,
// std::uint32_t, std::uint16_t, std::int32_t, std::int64_t, double, nlohmann::ordered_json (any
// value; include <nlohmann/json.hpp> to use it), std::vector<T> (a list),
// std::pair<std::string, std::string> (a pair of texts), std::map<std::string, T> (a map; a later
// member replaces an earlier one of the same name), std::optional<T> (null is absent), and any
// record type with a key table. Specialise ValueReader for other types (enumerations read from
// texts, records with a second accepted form). A ValueReader may also give
// `read_into(reader, out)`, which fills a value-initialised `out` in place: lists and records
// are read straight into their place, with no temporary to move.
#pragma once

#include "base/JsonReader.h"
#include "base/JsonTree.h"
#include "records/RecordKeys.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumo::records {

using base::JsonReader;

template <class T>
struct ValueReader;

template <class T>
Result<T> deserialize(JsonReader& reader) {
  return ValueReader<T>::read(reader);
}

// Reads one T into `out`, which holds a value-initialised T (texts, lists and optionals:
// anything; they are replaced whole): in place where the kind's reader can, else through a
// temporary.
template <class T>
Result<void> read_into(JsonReader& reader, T& out) {
  if constexpr (requires { ValueReader<T>::read_into(reader, out); }) {
    return ValueReader<T>::read_into(reader, out);
  } else {
    out = TRY(ValueReader<T>::read(reader));
    return {};
  }
}

// Reads a whole text as one T: only white space may stand around it.
template <class T>
Result<T> read_json(std::string_view text) {
  auto reader = TRY(JsonReader::open(text));
  return deserialize<T>(reader);
}

// Reads a JSON value tree as one T. A tree has no text positions, and its objects hold each name
// once (the later of two equal names), so this reads as its compact text does.
template <class T>
Result<T> from_json_value(const nlohmann::ordered_json& value) {
  return read_json<T>(base::compact_json(value));
}

// --- value kinds ---

template <>
struct ValueReader<std::string> {
  static Result<std::string> read(JsonReader& r) { return r.read_text(); }
  static Result<void> read_into(JsonReader& r, std::string& out) {
    // A new text of the exact size, moved in: cheaper than assigning into the old one.
    out = std::string(TRY(r.read_text_view()));
    return {};
  }
};
template <>
struct ValueReader<bool> {
  static Result<bool> read(JsonReader& r) { return r.read_bool(); }
};
template <>
struct ValueReader<std::uint64_t> {
  static Result<std::uint64_t> read(JsonReader& r) { return r.read_u64(); }
};
template <>
struct ValueReader<std::uint32_t> {
  static Result<std::uint32_t> read(JsonReader& r) { return r.read_u32(); }
};
template <>
struct ValueReader<std::uint16_t> {
  static Result<std::uint16_t> read(JsonReader& r) { return r.read_u16(); }
};
template <>
struct ValueReader<std::int32_t> {
  static Result<std::int32_t> read(JsonReader& r) { return r.read_i32(); }
};
template <>
struct ValueReader<std::int64_t> {
  static Result<std::int64_t> read(JsonReader& r) { return r.read_i64(); }
};
template <>
struct ValueReader<double> {
  static Result<double> read(JsonReader& r) { return r.read_f64(); }
};

template <class T>
requires std::is_same_v<T, nlohmann::ordered_json>
struct ValueReader<T> {
  static Result<T> read(JsonReader& r) { return r.read_any(); }
};

template <class T>
struct ValueReader<std::optional<T>> {
  static Result<std::optional<T>> read(JsonReader& r) {
    if (r.read_null()) return std::optional<T>();
    return std::optional<T>(TRY(ValueReader<T>::read(r)));
  }
  static Result<void> read_into(JsonReader& r, std::optional<T>& out) {
    if (r.read_null()) {
      out.reset();
      return {};
    }
    if constexpr (std::is_default_constructible_v<T>) {
      return records::read_into(r, out.emplace());
    } else {
      out = TRY(ValueReader<T>::read(r));
      return {};
    }
  }
};

template <class T>
struct ValueReader<std::vector<T>> {
  static Result<std::vector<T>> read(JsonReader& r) {
    std::vector<T> items;
    TRY(read_into(r, items));
    return items;
  }
  static Result<void> read_into(JsonReader& r, std::vector<T>& items) {
    std::string_view outer_key = r.current_key();
    items.clear();
    items.reserve(r.container_size());
    TRY(r.begin_array());
    while (r.next_element()) {
      if constexpr (std::is_default_constructible_v<T>)
        TRY(records::read_into(r, items.emplace_back()));
      else
        items.push_back(TRY(ValueReader<T>::read(r)));
      r.set_current_key(outer_key);
    }
    return {};
  }
};

template <>
struct ValueReader<std::pair<std::string, std::string>> {
  static Result<std::pair<std::string, std::string>> read(JsonReader& r) {
    auto refuse = [&] {
      std::string what = "expected a pair of strings";
      if (!r.current_key().empty()) what = "\"" + std::string(r.current_key()) + "\": " + what;
      return r.error(what);
    };
    if (r.peek() != base::JsonToken::BeginArray) return refuse();
    TRY(r.begin_array());
    std::pair<std::string, std::string> pair;
    if (!r.next_element() || r.peek() != base::JsonToken::String) return refuse();
    pair.first = TRY(r.read_text());
    if (!r.next_element() || r.peek() != base::JsonToken::String) return refuse();
    pair.second = TRY(r.read_text());
    if (r.next_element()) return refuse();
    return pair;
  }
};

template <class T>
struct ValueReader<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(JsonReader& r) {
    std::string_view outer_key = r.current_key();
    TRY(r.begin_object());
    std::map<std::string, T> map;
    while (auto name = r.next_member()) {
      std::string key(*name);
      map.insert_or_assign(std::move(key), TRY(ValueReader<T>::read(r)));
    }
    r.set_current_key(outer_key);
    return map;
  }
};

namespace detail {

// Whether `name` is key I's name: the size first (most names differ in size), then the bytes,
// compared as a length known when compiling, which takes a few word compares and no call.
template <Record R, std::size_t I>
bool is_field_name(std::string_view name) {
  constexpr std::string_view key = std::get<I>(RecordKeys<R>::fields).name;
  return name.size() == key.size() && std::memcmp(name.data(), key.data(), key.size()) == 0;
}

// The index of the key `name` (the count if none), looked for first at `expected`: files are
// mostly written by the record's own writer, in key order.
template <Record R>
std::size_t find_field(std::string_view name, std::size_t expected = 0) {
  constexpr std::size_t count = field_count<R>();
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t found = count;
    if ((... || (I == expected && is_field_name<R, I>(name)))) return expected;
    (void)(... || (is_field_name<R, I>(name) && (found = I, true)));
    return found;
  }(std::make_index_sequence<count>());
}

template <class T>
inline constexpr bool kReplacedWhole = false;
template <>
inline constexpr bool kReplacedWhole<std::string> = true;
template <class T>
inline constexpr bool kReplacedWhole<std::vector<T>> = true;
template <class T>
inline constexpr bool kReplacedWhole<std::optional<T>> = true;

template <class R, class M>
Result<void> assign_field(JsonReader& r, R& record, const Field<R, M>& field) {
  // A member starts from its own initialiser, which need not be the value-initialised M that
  // read_into fills; texts, lists and optionals are replaced whole, so they are read in place.
  if constexpr (kReplacedWhole<M>) {
    return read_into(r, record.*field.member);
  } else {
    record.*field.member = TRY(ValueReader<M>::read(r));
    return {};
  }
}

template <Record R, std::size_t I>
Result<void> read_field_at(JsonReader& r, R& record) {
  return assign_field(r, record, std::get<I>(RecordKeys<R>::fields));
}

// Reads the value of key `index` into its member, through a table of one reader per key.
template <Record R>
Result<void> read_field(JsonReader& r, R& record, std::size_t index) {
  using Reader = Result<void> (*)(JsonReader&, R&);
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, sizeof...(I)>{&read_field_at<R, I>...};
  }(std::make_index_sequence<field_count<R>()>());
  return readers[index](r, record);
}

// The first key in key order at or after `from` that is required and not seen.
template <class Tuple, class Seen, std::size_t... I>
std::optional<std::string_view> first_missing_required(const Tuple& fields, const Seen& seen,
                                                       std::size_t from, std::index_sequence<I...>) {
  std::optional<std::string_view> missing;
  (void)((I >= from && !seen[I] && std::get<I>(fields).missing == Missing::Required
              ? (missing = std::get<I>(fields).name, true)
              : false) ||
         ...);
  return missing;
}

template <class Tuple, std::size_t... I>
std::string_view field_name(const Tuple& fields, std::size_t index, std::index_sequence<I...>) {
  std::string_view name;
  (void)((I == index ? (name = std::get<I>(fields).name, true) : false) || ...);
  return name;
}

std::string quoted(std::string_view what, std::string_view name);
std::string invalid_length(std::size_t found, std::string_view record, std::size_t expected);

template <Record R>
void finish(R& record) {
  if constexpr (requires { RecordKeys<R>::after_read(record); }) RecordKeys<R>::after_read(record);
}

template <Record R>
Result<void> read_object(JsonReader& r, R& record) {
  constexpr auto& fields = RecordKeys<R>::fields;
  constexpr std::size_t count = field_count<R>();
  constexpr auto indices = std::make_index_sequence<count>();

  std::string_view outer_key = r.current_key();
  TRY(r.begin_object());
  std::bitset<count> seen;
  std::size_t expected = 0;
  while (auto name = r.next_member()) {
    std::size_t index = find_field<R>(*name, expected);
    if (index == count) {
      r.skip();
      continue;
    }
    expected = index + 1;
    if (seen[index]) return r.error_at_previous(quoted("duplicate field", *name));
    seen[index] = true;
    TRY(read_field(r, record, index));
  }
  if (auto missing = first_missing_required(fields, seen, 0, indices))
    return r.error_at_previous(quoted("missing field", *missing));
  r.set_current_key(outer_key);
  finish(record);
  return {};
}

template <Record R>
constexpr bool needs_every_value() {
  if constexpr (requires { RecordKeys<R>::array_needs_every_value; })
    return RecordKeys<R>::array_needs_every_value;
  else
    return false;
}

template <Record R>
Result<void> read_positional(JsonReader& r, R& record) {
  constexpr auto& fields = RecordKeys<R>::fields;
  constexpr std::size_t count = field_count<R>();
  constexpr auto indices = std::make_index_sequence<count>();

  std::string_view outer_key = r.current_key();
  TRY(r.begin_array());
  std::bitset<count> seen;
  std::size_t index = 0;
  for (; index < count && r.next_element(); ++index) {
    r.set_current_key(field_name(fields, index, indices));
    seen[index] = true;
    TRY(read_field(r, record, index));
  }
  if (index < count) {
    // The array ended early: only keys after the last required one may be left off.
    if (needs_every_value<R>() || first_missing_required(fields, seen, index, indices))
      return r.error_at_previous(invalid_length(index, record_name<R>(), count));
  } else if (r.next_element()) {
    std::size_t found = count;
    while (r.next_element()) {
      r.skip();
      ++found;
    }
    return r.error_at_previous(invalid_length(found, record_name<R>(), count));
  }
  r.set_current_key(outer_key);
  finish(record);
  return {};
}

// The record as its table allows, into a value-initialised `record`: an object, or an array
// where the table says `array_form`.
template <Record R>
Result<void> read_record_into(JsonReader& r, R& record) {
  if constexpr (requires { RecordKeys<R>::array_form; }) {
    if (RecordKeys<R>::array_form && r.peek() == base::JsonToken::BeginArray) return read_positional<R>(r, record);
  }
  return read_object<R>(r, record);
}

// The same as a new record. A record whose ValueReader is declared in its header (so other
// records can hold it without seeing its key table) defines that reader with these.
template <Record R>
Result<R> read_record(JsonReader& r) {
  R record{};
  TRY(read_record_into(r, record));
  return record;
}

}  // namespace detail

template <Record R>
struct ValueReader<R> {
  static Result<R> read(JsonReader& r) { return detail::read_record<R>(r); }
  static Result<void> read_into(JsonReader& r, R& record) { return detail::read_record_into<R>(r, record); }
};

}  // namespace lumo::records
