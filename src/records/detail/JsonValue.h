// The in-memory JSON value form of a record: its compact text read back as an ordered value, so
// the value has exactly the text form's keys, order and omissions.
#pragma once

#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records::detail {

template <class T>
nlohmann::ordered_json to_json_value(const T& value) {
  // The writer's text is always well-formed JSON, so the non-throwing parse always succeeds.
  return nlohmann::ordered_json::parse(to_json_text(value), nullptr, /*allow_exceptions=*/false);
}

}  // namespace lumo::records::detail
