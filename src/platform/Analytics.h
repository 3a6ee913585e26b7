// The usage analytics every part of the program records: events, actions, failures, stalls and
// what was shown, each with its properties as one JSON object. The application hands in the
// realisation over its analytics queue (which sanitises, limits and honours the "analytics"
// setting); the parts only report.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::platform {

// Every call records nothing by default, so a realisation names only what it keeps; `properties`
// is always a JSON object.
class Analytics {
 public:
  virtual ~Analytics() = default;
  // The event `name` with its properties.
  virtual void track_event(std::string_view /*name*/, const nlohmann::ordered_json& /*properties*/) {}
  // The event `name` with the property "action" added last to the given ones.
  virtual void track_action(std::string_view /*name*/, std::string_view /*action*/,
                            const nlohmann::ordered_json& /*properties*/) {}
  // The event "error": the failure's area, its fixed code and whether it was fatal.
  virtual void track_error(std::string_view /*area*/, std::string_view /*code*/, bool /*fatal*/,
                           const nlohmann::ordered_json& /*properties*/) {}
  // The event "stall": what in the area waited how long.
  virtual void track_stall(std::string_view /*area*/, std::string_view /*what*/, std::uint64_t /*after_ms*/,
                           const nlohmann::ordered_json& /*properties*/) {}
  // The event "shown" for the thing, which also starts its clock for `seconds_since_shown`.
  virtual void track_shown(std::string_view /*what*/, const nlohmann::ordered_json& /*properties*/) {}
  // Seconds (to a tenth) since the thing was last shown; none when it never was.
  virtual std::optional<double> seconds_since_shown(std::string_view /*what*/) { return std::nullopt; }
};

// Records nothing.
class NoAnalytics final : public Analytics {};

}  // namespace lumo::platform
