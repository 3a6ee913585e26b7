// The catalogue of the usage events: every event this program records, its properties with the
// kind of value each takes, and for some events the values one property may hold. An event is
// checked against it before it is queued: unknown properties and values of the wrong kind are
// dropped, the rest cleaned, and whatever the catalogue does not know is reported as a miss.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend::detail {

// What the catalogue did not know: the event, and the property and value where they apply
// (empty otherwise); "wrong_type" as the value for a value of a kind the property does not take.
struct CatalogMiss {
  std::string event;
  std::string prop;
  std::string value;

  auto operator<=>(const CatalogMiss&) const = default;
};

struct CheckedEvent {
  nlohmann::ordered_json props;  // an object
  std::vector<CatalogMiss> misses;
};

// The event's properties as kept: for a known event each known property cleaned by its kind
// (bool, number, value, version, list, text or scalar) in the order given, nulls dropped; for an
// unknown event the properties unchecked. `props` that are no object count as none.
CheckedEvent check_event(std::string_view name, const nlohmann::ordered_json& props);

}  // namespace lumo::backend::detail
