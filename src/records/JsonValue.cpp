/*
 * Implements a JSON value whose null is stored as an empty pointer. get() turns that pointer into
 * a shared null constant, and copying, dumping, comparing and writing go through get(), so none of
 * them needs a null case of its own.
 */
#include "records/JsonValue.h"

#include "base/JsonReader.h"
#include "base/JsonTree.h"
#include "base/JsonWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

namespace {

const nlohmann::ordered_json& null_value() {
  static const nlohmann::ordered_json kNull;
  return kNull;
}

}  // namespace

JsonValue::JsonValue() = default;
JsonValue::JsonValue(nlohmann::ordered_json value) {
  if (!value.is_null()) m_value = std::make_unique<nlohmann::ordered_json>(std::move(value));
}
JsonValue::JsonValue(const JsonValue& other) : JsonValue(other.get()) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
  // Copies first, then moves the copy in, so a copy that throws leaves this value unchanged.
  if (this != &other) *this = JsonValue(other);
  return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
// Defined here because unique_ptr needs the complete JSON type to delete it, and the header only
// forward-declares that type.
JsonValue::~JsonValue() = default;

JsonValue JsonValue::parse(std::string_view text) {
  auto value = base::parse_json(text);
  if (!value) return JsonValue();
  return JsonValue(std::move(*value));
}

const nlohmann::ordered_json& JsonValue::get() const {
  return m_value ? *m_value : null_value();
}

std::string JsonValue::dump() const {
  return base::compact_json(get());
}

bool JsonValue::operator==(const JsonValue& other) const {
  // Compares contents, not pointers, so a parsed "null" equals a default value. Ordered objects
  // with the same members in another order are unequal.
  return get() == other.get();
}

Result<JsonValue> ValueReader<JsonValue>::read(base::JsonReader& r) {
  return JsonValue(TRY(r.read_any()));
}

void ValueWriter<JsonValue>::write(base::JsonWriter& w, const JsonValue& v) {
  w.value(v.get());
}

}  // namespace lumo::records
