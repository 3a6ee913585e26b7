/*
 * Turns the rate limits found in a Codex log line into a Usage. For the primary and then the
 * secondary window, `usage_from_codex_rate_limits` reads the used percentage, works out the reset
 * time, and lets the window's length choose the Usage field it goes to. Missing or odd values lead
 * to a skipped window or a fallback, and sums that would overflow stop at the largest value.
 */
#include "records/CodexUsage.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace lumo::records {

namespace {

constexpr std::int64_t kDayMinutes = 1440;
// Eight days, so a window of seven days (10080 minutes) lies well inside the bound.
constexpr std::int64_t kWeekMinutes = 11520;

std::uint64_t saturating_ms(std::uint64_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

// The window's length; 0 for anything that is not a whole number in the signed range.
std::int64_t window_minutes(const nlohmann::ordered_json& window) {
  auto found = window.find("window_minutes");
  if (found == window.end()) return 0;
  // Tested first because `is_number_integer` is also true for unsigned values, and one above the
  // signed maximum would not fit the result.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return 0;
}

std::optional<std::uint64_t> resets_at(const nlohmann::ordered_json& window, std::uint64_t line_ms) {
  auto at = window.find("resets_at");
  // A `resets_at` of 0 counts as absent and falls through to the relative form, which is counted
  // from the line's own time: 60 seconds on a line at 1,000,000 ms gives 1,060,000.
  if (at != window.end() && at->is_number_unsigned() && at->get<std::uint64_t>() > 0)
    return saturating_ms(at->get<std::uint64_t>());
  auto in = window.find("resets_in_seconds");
  if (in != window.end() && in->is_number_unsigned())
    return saturating_add(line_ms, saturating_ms(in->get<std::uint64_t>()));
  return std::nullopt;
}

}  // namespace

// Gives a pointer to the member to fill. Both bounds are inclusive below: 1440 minutes is still
// `five_hour`, 1441 is `seven_day`, 11521 is `month`. A length of 0 or less says nothing, so the
// window's position decides.
std::optional<Window> Usage::*codex_window_slot(bool primary, std::int64_t minutes) {
  if (minutes > kWeekMinutes) return &Usage::month;
  if (minutes > kDayMinutes) return &Usage::seven_day;
  if (minutes >= 1) return &Usage::five_hour;
  return primary ? &Usage::five_hour : &Usage::seven_day;
}

std::optional<Usage> usage_from_codex_rate_limits(const nlohmann::ordered_json& rate_limits,
                                                  std::uint64_t line_ms) {
  if (!rate_limits.is_object()) return std::nullopt;
  Usage usage;
  usage.at = line_ms;
  usage.source = "log";
  bool placed = false;
  for (const bool primary : {true, false}) {
    auto found = rate_limits.find(primary ? "primary" : "secondary");
    if (found == rate_limits.end() || !found->is_object()) continue;
    auto used = found->find("used_percent");
    if (used == found->end() || !used->is_number()) continue;
    Window window{used->get<double>(), resets_at(*found, line_ms)};
    // If both windows map to the same field, the secondary one, handled last, is what remains.
    usage.*codex_window_slot(primary, window_minutes(*found)) = window;
    placed = true;
  }
  if (!placed) return std::nullopt;
  return usage;
}

}  // namespace lumo::records
