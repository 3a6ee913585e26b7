/*
 * Wraps a JSON value in a shared, immutable holder and carries it through the record reader and
 * writer, with JSON null standing for absence.
 */
#include "records/OptionalJson.h"

#include "base/JsonReader.h"
#include "base/JsonWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

OptionalJson::OptionalJson(const nlohmann::ordered_json& value)
    : m_value(std::make_shared<const nlohmann::ordered_json>(value)) {}

OptionalJson::OptionalJson(nlohmann::ordered_json&& value)
    : m_value(std::make_shared<const nlohmann::ordered_json>(std::move(value))) {}

bool operator==(const OptionalJson& a, const OptionalJson& b) {
  // Settles the cases with an absent side, so the line below never dereferences a null pointer.
  if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value();
  return *a == *b;
}

Result<OptionalJson> ValueReader<OptionalJson>::read(base::JsonReader& reader) {
  // Must be tried first, since read_any would keep null as a present value.
  if (reader.read_null()) return OptionalJson();
  return OptionalJson(TRY(reader.read_any()));
}

void ValueWriter<OptionalJson>::write(base::JsonWriter& out, const OptionalJson& value) {
  if (value)
    out.value(*value);
  else
    out.null();
}

}  // namespace lumo::records
