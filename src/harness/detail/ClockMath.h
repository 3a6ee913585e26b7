// Arithmetic on Unix times and local days shared by the readers of reset times in agents' texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lumo::harness::detail {

// Division and remainder rounded towards minus infinity, so days before 1970 count right.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  return a - floor_div(a, b) * b;
}

// The three-letter starts of month names, January first.
inline constexpr std::array<std::string_view, 12> kMonthPrefixes = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                    "jul", "aug", "sep", "oct", "nov", "dec"};

}  // namespace lumo::harness::detail
