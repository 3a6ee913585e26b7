// The one form of argument decoding every command uses: each argument is read from the payload by
// its camelCase key, in the order of the command's parameters, and the first that fails rejects the
// call with "invalid args `<key>` for command `<command>`: <reason>". The reasons follow the JSON
// reader's wording: "command <command> missing required key <key>", "invalid type: integer `5`,
// expected a string", "invalid value: integer `-1`, expected u64", ... A payload that names a key
// twice in one object is refused as soon as an argument is read.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"
#include "records/RecordReader.h"
#include "shell/Invocation.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::commands {

// One JSON value of the payload, seen through the decoder. Reading fails with the reason only;
// Args puts the key and command around it.
class ArgValue {
 public:
  explicit ArgValue(const nlohmann::ordered_json* value) : m_value(value) {}

  bool is_null() const;
  bool is_array() const;
  std::size_t size() const;  // elements of an array
  ArgValue element(std::size_t index) const;

  Result<std::string> read_string() const;
  Result<bool> read_bool() const;
  Result<double> read_f64() const;
  Result<std::uint64_t> read_u64() const;
  Result<std::uint32_t> read_u32() const;
  Result<std::uint16_t> read_u16() const;
  Result<std::int64_t> read_i64() const;
  Result<std::int32_t> read_i32() const;
  records::JsonValue read_any() const;
  // The value's compact text, for readers of records.
  std::string dump() const;
  // "invalid type: <what this value is>, expected <expected>".
  Error invalid_type(std::string_view expected) const;

 private:
  const nlohmann::ordered_json* m_value;
};

template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const ArgValue& v) { return v.read_string(); }
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const ArgValue& v) { return v.read_bool(); }
};
template <>
struct ArgReader<double> {
  static Result<double> read(const ArgValue& v) { return v.read_f64(); }
};
template <>
struct ArgReader<std::uint64_t> {
  static Result<std::uint64_t> read(const ArgValue& v) { return v.read_u64(); }
};
template <>
struct ArgReader<std::uint32_t> {
  static Result<std::uint32_t> read(const ArgValue& v) { return v.read_u32(); }
};
template <>
struct ArgReader<std::uint16_t> {
  static Result<std::uint16_t> read(const ArgValue& v) { return v.read_u16(); }
};
template <>
struct ArgReader<std::int64_t> {
  static Result<std::int64_t> read(const ArgValue& v) { return v.read_i64(); }
};
template <>
struct ArgReader<std::int32_t> {
  static Result<std::int32_t> read(const ArgValue& v) { return v.read_i32(); }
};
// Any JSON value, null included, kept as it is.
template <>
struct ArgReader<records::JsonValue> {
  static Result<records::JsonValue> read(const ArgValue& v) { return v.read_any(); }
};

template <class T>
struct ArgReader<std::vector<T>> {
  static Result<std::vector<T>> read(const ArgValue& v) {
    if (!v.is_array()) return v.invalid_type("a sequence");
    std::vector<T> items;
    items.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      items.push_back(TRY(ArgReader<T>::read(v.element(i))));
    return items;
  }
};

// Exactly four numbers (a rectangle).
template <>
struct ArgReader<std::array<double, 4>> {
  static Result<std::array<double, 4>> read(const ArgValue& v);
};

// A record: a JSON object with its field names, or (where the record allows it) an array of its
// values in field order, read through the record kit.
template <records::Record R>
struct ArgReader<R> {
  static Result<R> read(const ArgValue& v) {
    auto record = records::read_json<R>(v.dump());
    if (!record) return record.error();
    return record;
  }
};

// An enumeration named by a text: `names` lists each variant's text with its value.
template <class E>
struct Variants {
  std::span<const std::pair<std::string_view, E>> names;
};

class Args {
 public:
  explicit Args(const shell::Invocation& invocation);

  const std::string& command() const { return m_command; }
  // The calling window's label (injected by the shell; never read from the payload).
  const std::string& window() const { return m_window; }
  // The calling page (shell::Invocation::page).
  std::uint64_t page() const { return m_page; }

  // A required argument: the key must be there and its value of the kind.
  template <class T>
  Result<T> get(std::string_view key) const {
    auto value = TRY(lookup(key, /*optional=*/false));
    auto read = ArgReader<T>::read(*value);
    if (!read) return wrap(key, read.error().message());
    return read;
  }

  // An optional argument: absent or null give nullopt.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto value = TRY(lookup(key, /*optional=*/true));
    if (!value) return std::optional<T>();
    auto read = ArgReader<T>::read(*value);
    if (!read) return wrap(key, read.error().message());
    return std::optional<T>(std::move(*read));
  }

  // An enumeration read from a text that names one variant.
  template <class E>
  Result<E> variant(std::string_view key, std::span<const std::pair<std::string_view, E>> names) const {
    auto value = TRY(lookup(key, /*optional=*/false));
    return read_variant(key, *value, names);
  }

  // Fails when the payload named a key twice (checked before the first argument is read).
  Result<void> check_payload() const;

  // The argument error for `key`, for commands that check a value further after reading it.
  Error invalid(std::string_view key, std::string_view reason) const { return wrap(key, reason); }

 private:
  // The value under `key`: an error when it is required and missing; nullopt when optional and
  // absent or null.
  Result<std::optional<ArgValue>> lookup(std::string_view key, bool optional) const;
  Error wrap(std::string_view key, std::string_view reason) const;
  Error unknown_variant(std::string_view key, std::string_view given,
                        std::span<const std::string_view> expected) const;

  template <class E>
  Result<E> read_variant(std::string_view key, const ArgValue& value,
                         std::span<const std::pair<std::string_view, E>> names) const {
    auto text = value.read_string();
    if (!text) return wrap(key, value.invalid_type("string or map").message());
    for (auto& [name, variant] : names)
      if (name == *text) return variant;
    std::vector<std::string_view> expected;
    for (auto& entry : names)
      expected.push_back(entry.first);
    return unknown_variant(key, *text, expected);
  }

  const shell::Invocation& m_invocation;
  std::string m_command;
  std::string m_window;
  std::uint64_t m_page = 0;
};

}  // namespace lumo::commands
