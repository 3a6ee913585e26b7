// A JSON value tree held out of line, so that a record with an "any JSON value" member can be
// declared in a header without nlohmann/json.hpp. Reading and writing it keep object members in
// their order.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace lumo::base {
class JsonReader;
class JsonWriter;
}  // namespace lumo::base

namespace lumo::records {

class JsonValue {
 public:
  JsonValue();  // null
  explicit JsonValue(nlohmann::ordered_json value);
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue();

  // The value of a JSON text (base::parse_json); null when the text is not one JSON value.
  static JsonValue parse(std::string_view text);

  const nlohmann::ordered_json& get() const;
  // Compact text, members in their order.
  std::string dump() const;

  bool operator==(const JsonValue& other) const;

 private:
  // Null stands for the JSON null value, so a moved-from value is still a valid null.
  std::unique_ptr<nlohmann::ordered_json> m_value;
};

template <class T>
struct ValueReader;
template <class T>
struct ValueWriter;

template <>
struct ValueReader<JsonValue> {
  static Result<JsonValue> read(base::JsonReader& r);
};
template <>
struct ValueWriter<JsonValue> {
  static void write(base::JsonWriter& w, const JsonValue& v);
};

}  // namespace lumo::records
