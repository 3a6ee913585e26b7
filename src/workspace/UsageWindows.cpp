/*
 * Turns two JSON forms of plan usage into the same record, a percentage with an optional reset
 * time in milliseconds. Both readers look up the window's object first and give nothing without a
 * numeric `utilization`, while a reset time that can't be used leaves just that field unset.
 */
#include "workspace/UsageWindows.h"

#include "base/DateTime.h"
#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace lumo::workspace {

namespace {

// The member `window` of the object `group` of `value` (the JSON pointer "/<group>/<window>").
const nlohmann::ordered_json* window_of(const nlohmann::ordered_json& value, std::string_view group,
                                        std::string_view window) {
  if (!value.is_object()) return nullptr;
  auto outer = value.find(std::string(group));
  if (outer == value.end() || !outer->is_object()) return nullptr;
  auto inner = outer->find(std::string(window));
  return inner == outer->end() ? nullptr : &*inner;
}

}  // namespace

std::optional<records::Window> cached_usage_window(const nlohmann::ordered_json& usage,
                                                   std::string_view window) {
  const auto* found = window_of(usage, "utilization", window);
  if (!found) return std::nullopt;
  const auto* utilization = base::find_member(*found, "utilization");
  if (!utilization || !utilization->is_number()) return std::nullopt;
  records::Window result;
  result.pct = utilization->get<double>();
  if (const auto* resets = base::find_member(*found, "resets_at"); resets && resets->is_string()) {
    std::string_view text = resets->get_ref<const std::string&>();
    while (text.ends_with("+00:00"))
      text.remove_suffix(6);
    result.resets_at = base::parse_iso_datetime_ms(text);
  }
  return result;
}

std::optional<records::Window> rate_limit_window(const nlohmann::ordered_json& info,
                                                 std::string_view window) {
  const auto* found = window_of(info, "unifiedWindows", window);
  if (!found) return std::nullopt;
  const auto* utilization = base::find_member(*found, "utilization");
  if (!utilization || !utilization->is_number()) return std::nullopt;
  records::Window result;
  // Scaling by 1000 before the rounding and dividing by 10 after it keeps one decimal: 0.1234
  // becomes 123.4, then 123, then 12.3.
  result.pct = std::round(utilization->get<double>() * 1000.0) / 10.0;
  if (const auto* resets = base::find_member(*found, "resetsAt");
      resets && (resets->is_number_unsigned() || resets->is_number_integer())) {
    // The JSON library counts unsigned numbers as integers too, so the signed read is kept to
    // values stored as signed. A negative one must stop here, since the unsigned read below would
    // turn it into a huge number of seconds.
    bool negative =
        resets->is_number_integer() && !resets->is_number_unsigned() && resets->get<std::int64_t>() < 0;
    if (!negative) {
      std::uint64_t seconds = resets->get<std::uint64_t>();
      // Above this limit the product would wrap around to a wrong time, so the reset is dropped
      // and the percentage kept.
      if (seconds <= std::numeric_limits<std::uint64_t>::max() / 1000) result.resets_at = seconds * 1000;
    }
  }
  return result;
}

}  // namespace lumo::workspace
