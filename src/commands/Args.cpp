#include "commands/Args.h"

#include "base/JsonTree.h"
#include "base/JsonWriter.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// What a value is, in the JSON reader's words: "integer `5`", "string \"yes\"", "null", ...
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: {
      std::string out = "string ";
      base::append_json_string(out, v.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "a value";
  }
}

Error invalid_value(const Json& v, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

template <class T>
Result<T> read_unsigned(const Json& v, const char* name, const ArgValue& self) {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return invalid_value(v, name);
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) return invalid_value(v, name);  // negative
  return self.invalid_type(name);
}

template <class T>
Result<T> read_signed(const Json& v, const char* name, const ArgValue& self) {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, name);
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) return invalid_value(v, name);
    return static_cast<T>(n);
  }
  return self.invalid_type(name);
}

}  // namespace

bool ArgValue::is_null() const {
  return m_value->is_null();
}
bool ArgValue::is_array() const {
  return m_value->is_array();
}
std::size_t ArgValue::size() const {
  return m_value->is_array() ? m_value->size() : 0;
}
ArgValue ArgValue::element(std::size_t index) const {
  return ArgValue(&(*m_value)[index]);
}

Error ArgValue::invalid_type(std::string_view expected) const {
  return Error(fmt::format("invalid type: {}, expected {}", describe(*m_value), expected));
}

Result<std::string> ArgValue::read_string() const {
  if (!m_value->is_string()) return invalid_type("a string");
  return m_value->get<std::string>();
}

Result<bool> ArgValue::read_bool() const {
  if (!m_value->is_boolean()) return invalid_type("a boolean");
  return m_value->get<bool>();
}

Result<double> ArgValue::read_f64() const {
  if (!m_value->is_number()) return invalid_type("f64");
  return m_value->get<double>();
}

Result<std::uint64_t> ArgValue::read_u64() const {
  return read_unsigned<std::uint64_t>(*m_value, "u64", *this);
}
Result<std::uint32_t> ArgValue::read_u32() const {
  return read_unsigned<std::uint32_t>(*m_value, "u32", *this);
}
Result<std::uint16_t> ArgValue::read_u16() const {
  return read_unsigned<std::uint16_t>(*m_value, "u16", *this);
}
Result<std::int64_t> ArgValue::read_i64() const {
  return read_signed<std::int64_t>(*m_value, "i64", *this);
}
Result<std::int32_t> ArgValue::read_i32() const {
  return read_signed<std::int32_t>(*m_value, "i32", *this);
}

records::JsonValue ArgValue::read_any() const {
  return records::JsonValue(*m_value);
}

std::string ArgValue::dump() const {
  return base::compact_json(*m_value);
}

Result<std::array<double, 4>> ArgReader<std::array<double, 4>>::read(const ArgValue& v) {
  if (!v.is_array()) return v.invalid_type("an array of 4 numbers");
  if (v.size() != 4) return Error(fmt::format("invalid length {}, expected an array of length 4", v.size()));
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i)
    out[i] = TRY(v.element(i).read_f64());
  return out;
}

Args::Args(const shell::Invocation& invocation)
    : m_invocation(invocation),
      m_command(invocation.command),
      m_window(invocation.label),
      m_page(invocation.page) {}

Error Args::wrap(std::string_view key, std::string_view reason) const {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason));
}

Error Args::unknown_variant(std::string_view key, std::string_view given,
                            std::span<const std::string_view> expected) const {
  std::string list;
  if (expected.size() == 2) {
    list = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    for (std::size_t i = 0; i < expected.size(); ++i)
      list += fmt::format("{}`{}`", i ? ", " : "", expected[i]);
    if (expected.size() > 2) list = "one of " + list;
  }
  return wrap(key, fmt::format("unknown variant `{}`, expected {}", given, list));
}

Result<void> Args::check_payload() const {
  if (m_invocation.duplicate)
    return wrap(m_invocation.duplicate->key,
                fmt::format("duplicate field `{}`", m_invocation.duplicate->name));
  return {};
}

Result<std::optional<ArgValue>> Args::lookup(std::string_view key, bool optional) const {
  TRY(check_payload());
  if (m_invocation.bytes_payload)
    return wrap(key,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            m_command, key));
  const Json& payload = m_invocation.args.get();
  if (payload.is_object()) {
    auto it = payload.find(std::string(key));
    if (it != payload.end()) {
      if (optional && it->is_null()) return std::optional<ArgValue>();
      return std::optional<ArgValue>(ArgValue(&*it));
    }
  }
  if (optional) return std::optional<ArgValue>();
  return wrap(key, fmt::format("command {} missing required key {}", m_command, key));
}

}  // namespace lumo::commands
