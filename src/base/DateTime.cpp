#include "base/DateTime.h"

#include "base/Text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace lumo::base {

namespace {

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// A decimal number of type T with an optional leading "+"; nothing else, not even white space.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !all_digits(text)) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  return ascii_lower(text) == lower;
}

// For a decimal text from_chars found out of range: whether it is too large (rather than too
// small) for a double, from the power of ten of its first significant digit.
bool decimal_overflows(std::string_view text) {
  const std::size_t exponent_at = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, exponent_at);
  std::int64_t exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = text.substr(exponent_at + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    // Any exponent beyond a few thousand decides on its own; the cap keeps the sum in range.
    for (char c : digits)
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const auto point_at = static_cast<std::int64_t>(point);
  const auto first_at = static_cast<std::int64_t>(first);
  const std::int64_t order = first < point ? point_at - first_at - 1 : point_at - first_at;
  return order + exponent > 0;
}

// Seconds as the agents' own tools read them: an optional sign, then "inf", "infinity" or "nan"
// in any letter case, or digits with an optional fraction and exponent ("5", "5.", ".5", "5e-1").
std::optional<double> parse_seconds(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_ascii_case(text, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // from_chars alone would also take a second sign and "nan(...)"; a leading digit or point
    // leaves it only the plain decimal syntax.
    if (text.empty() || !(is_ascii_digit(text.front()) || text.front() == '.')) return std::nullopt;
    const char* end_of_text = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), end_of_text, value);
    if (end != end_of_text) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
      value = decimal_overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

}  // namespace

// Howard Hinnant's days_from_civil.
__int128 days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const __int128 y = month <= 2 ? __int128{year} - 1 : __int128{year};
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const __int128 yoe = y - era * 400;
  const __int128 mp = month <= 2 ? __int128{month} + 9 : __int128{month} - 3;
  const __int128 doy = (153 * mp + 2) / 5 + day - 1;
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::uint64_t> parse_iso_datetime_ms(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;

  const std::vector<std::string_view> date = split(text.substr(0, t), '-');
  if (date.size() < 3) return std::nullopt;
  const auto year = parse_decimal<std::int64_t>(date[0]);
  const auto month = parse_decimal<std::uint32_t>(date[1]);
  const auto day = parse_decimal<std::uint32_t>(date[2]);
  if (!year || !month || !day) return std::nullopt;

  std::string_view time_part = text.substr(t + 1);
  while (time_part.ends_with('Z'))
    time_part.remove_suffix(1);
  const std::vector<std::string_view> time = split(time_part, ':');
  if (time.size() < 2) return std::nullopt;
  const auto hour = parse_decimal<std::uint64_t>(time[0]);
  const auto minute = parse_decimal<std::uint64_t>(time[1]);
  const auto seconds = parse_seconds(time.size() > 2 ? time[2] : "0");
  if (!hour || !minute || !seconds) return std::nullopt;

  // Exact in 128 bits, so that absurd hours saturate below instead of wrapping around.
  const unsigned __int128 hour_minute_seconds =
      static_cast<unsigned __int128>(*hour) * 3600 + static_cast<unsigned __int128>(*minute) * 60;
  double x = static_cast<double>(hour_minute_seconds) +
             static_cast<double>(days_from_civil(*year, *month, *day)) * 86400.0 + *seconds;
  x *= 1000.0;

  if (std::isnan(x) || x < 0) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

std::string describe_duration(std::chrono::nanoseconds duration) {
  using namespace std::chrono;
  if (duration >= minutes(1) && duration % minutes(1) == nanoseconds(0)) {
    auto count = duration_cast<minutes>(duration).count();
    return fmt::format("{} minute{}", count, count == 1 ? "" : "s");
  }
  auto count = std::max<long long>(1, ceil<seconds>(duration).count());
  return fmt::format("{} second{}", count, count == 1 ? "" : "s");
}

std::string file_time_stamp(std::int64_t local_unix_seconds) {
  using namespace std::chrono;
  const sys_seconds time{seconds(local_unix_seconds)};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

}  // namespace lumo::base
