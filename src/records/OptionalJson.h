// An optional JSON value that a record keeps as it was given (a workspace's git status), held
// by pointer so that record headers need only nlohmann's forward declarations.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace lumo::base {
class JsonReader;
class JsonWriter;
}  // namespace lumo::base

namespace lumo::records {

// Copies share the value, which is never changed in place: give a new value to change it.
class OptionalJson {
 public:
  OptionalJson() = default;
  OptionalJson(const nlohmann::ordered_json& value);
  OptionalJson(nlohmann::ordered_json&& value);

  bool has_value() const { return m_value != nullptr; }
  explicit operator bool() const { return has_value(); }
  const nlohmann::ordered_json& operator*() const { return *m_value; }
  const nlohmann::ordered_json* operator->() const { return m_value.get(); }
  void reset() { m_value.reset(); }

  // Equal when both are absent, or both hold equal values.
  friend bool operator==(const OptionalJson& a, const OptionalJson& b);

 private:
  std::shared_ptr<const nlohmann::ordered_json> m_value;
};

template <class T>
struct ValueReader;
template <class T>
struct ValueWriter;

// Read as an optional "any JSON value": null is absent, anything else is kept with its object
// members in text order.
template <>
struct ValueReader<OptionalJson> {
  static Result<OptionalJson> read(base::JsonReader& reader);
};
// Written as the value unchanged, or null when absent.
template <>
struct ValueWriter<OptionalJson> {
  static void write(base::JsonWriter& out, const OptionalJson& value);
};

}  // namespace lumo::records
