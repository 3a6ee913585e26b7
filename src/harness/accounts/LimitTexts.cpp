/*
 * Recognises sign-in and usage-limit wording in free text and works out when a limit resets.
 * looks_like_usage_limit judges whether a limit is meant at all and has a fixed span to fall back
 * on; parse_limit_reset only looks for a stated time and tries one form after another. Both
 * lower-case the text first and share parse_resets_clock_time. Moments and durations are in
 * milliseconds but offsets in seconds, so sums are made in seconds and multiplied by 1000 at the
 * end, or the offset's share is scaled first.
 */
#include "harness/accounts/LimitTexts.h"

#include "base/DateTime.h"
#include "base/Text.h"
#include "harness/detail/ClockMath.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace lumo::harness {

namespace {

using detail::floor_div;
using detail::floor_mod;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kDaySeconds = 86'400;

// Entries here and in the next table must be lower-case: they are searched for in lower-cased
// text, where a capital would never match.
constexpr std::array<std::string_view, 7> kLoginPhrases = {
    "not logged in",  "please run /login",        "not authenticated",      "please log in",
    "auth required",  "authentication required", "authentication_required"};

// The number 429 needs a bracket or a word with it, so "429 files" is not taken for a limit.
constexpr std::array<std::string_view, 8> kLimitPhrases = {
    "rate limit",        "usage limit", "quota exceeded", "resource_exhausted",
    "too many requests", "(429)",       "status 429",     "error 429"};

// Sunday first, as the limit texts are read.
constexpr std::array<std::string_view, 7> kWeekdaysFromSunday = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// The length of a UTF-8 character by its first byte, cut to what is left so that a broken one at
// the end isn't read past. `at` must lie inside the text. A stray continuation byte counts as 1,
// so split_at moves forward on any input.
std::size_t char_length_at(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(length, text.size() - at);
}

// The pieces between runs of Unicode white space and of the ASCII `separators`; no empty pieces.
std::vector<std::string> split_at(std::string_view text, std::string_view separators) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = char_length_at(text, i);
    const std::string_view piece = text.substr(i, length);
    // A whole character that trims to nothing is white space; this is why the text is walked by
    // characters and not by bytes.
    const bool separator =
        (length == 1 && separators.find(piece.front()) != std::string_view::npos) || base::trim(piece).empty();
    if (separator) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no promised content, so it is emptied before the next word.
      current.clear();
    } else {
      current.append(piece);
    }
    i += length;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Compares the first three bytes only, so `word` may run on: "june" matches "jun", and
// parse_limit_reset passes in all the text that follows "resets".
std::optional<std::size_t> index_of_prefix(std::string_view word, const auto& table) {
  if (word.size() < 3) return std::nullopt;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (word.substr(0, 3) == table[i]) return i;
  }
  return std::nullopt;
}

bool add_checked(std::int64_t& total, std::int64_t count, std::int64_t unit) {
  std::int64_t amount = 0;
  if (__builtin_mul_overflow(count, unit, &amount) || __builtin_add_overflow(total, amount, &total)) return false;
  return true;
}

std::size_t leading_digits(std::string_view word) {
  std::size_t n = 0;
  while (n < word.size() && base::is_ascii_digit(word[n])) ++n;
  return n;
}

// "try again in 2 hours and 30 minutes": the sum of the amounts after the phrase, if any.
std::optional<std::int64_t> duration_after(std::string_view lower, std::string_view phrase) {
  const std::size_t at = lower.find(phrase);
  if (at == std::string_view::npos) return std::nullopt;
  // A bare number waits here for its unit: "2 hours and 30 minutes" adds 7,200,000 and then
  // 1,800,000, while a joined "2h" is added at once.
  std::optional<std::int64_t> pending;
  std::int64_t total = 0;
  // Tells a span that was read and came to zero from no span at all.
  bool added = false;
  for (std::string word : split_at(lower.substr(at + phrase.size()), "")) {
    while (!word.empty() && (word.back() == '.' || word.back() == ',')) word.pop_back();
    if (word == "and") continue;
    if (word.empty()) break;
    const std::size_t digits = leading_digits(word);
    if (digits == word.size()) {
      auto count = base::parse_decimal_digits(word);
      if (!count || *count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
      pending = static_cast<std::int64_t>(*count);
      continue;
    }
    if (digits > 0) {
      auto count = base::parse_decimal_digits(std::string_view(word).substr(0, digits));
      auto unit = duration_unit_ms(std::string_view(word).substr(digits));
      if (!count || !unit || *count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          !add_checked(total, static_cast<std::int64_t>(*count), *unit))
        break;
      added = true;
      continue;
    }
    auto unit = duration_unit_ms(word);
    // The first word that fits no amount ends the sum, and what was added before it stands: "5
    // minutes or upgrade" gives 300,000.
    if (!unit || !pending) break;
    if (!add_checked(total, *pending, *unit)) break;
    pending.reset();
    added = true;
  }
  if (!added) return std::nullopt;
  return total;
}

// "try again at Jun 14th, 2026 3:05 PM": that local moment.
std::optional<std::int64_t> date_after_try_again_at(std::string_view lower, std::int64_t offset) {
  constexpr std::string_view kPhrase = "try again at";
  const std::size_t at = lower.find(kPhrase);
  if (at == std::string_view::npos) return std::nullopt;
  const std::vector<std::string> words = split_words(lower.substr(at + kPhrase.size()));
  // Month, day, year and time are required, and a separate "pm" may follow. The comma is a
  // separator, so "jun 14th, 2026 3:05 pm" gives five words.
  if (words.size() < 4) return std::nullopt;
  auto month = index_of_prefix(words[0], detail::kMonthPrefixes);
  std::string_view day_text = words[1];
  // Takes the ending off "14th", leaving 14.
  while (!day_text.empty() && std::isalpha(static_cast<unsigned char>(day_text.back())) &&
         static_cast<unsigned char>(day_text.back()) < 0x80)
    day_text.remove_suffix(1);
  auto day = base::parse_signed_decimal(day_text);
  auto year = base::parse_signed_decimal(words[2]);
  const std::string_view time = words[3];
  const std::size_t colon = time.find(':');
  if (!month || !day || !year || colon == std::string_view::npos) return std::nullopt;
  auto clock = parse_clock_parts(time.substr(0, colon), time.substr(colon + 1));
  if (!clock) return std::nullopt;
  auto [hour, minute] = *clock;
  bool pm = false;
  bool am = false;
  // A separate word after the time comes first, and by prefix, so "pm." counts too; otherwise an
  // ending joined to the time, as in "3:05pm", is used. With neither, the hour is read on the
  // 24-hour clock.
  if (words.size() > 4 && words[4].size() >= 2 && (words[4].starts_with("pm") || words[4].starts_with("am"))) {
    pm = words[4].starts_with("pm");
    am = !pm;
  } else {
    pm = time.ends_with("pm");
    am = time.ends_with("am");
  }
  // Comes before the day is cast to unsigned below, where a negative number would turn into a huge
  // one.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || *day < 1 || *day > 31) return std::nullopt;
  // 3pm becomes 15, 12pm stays 12 and 12am becomes 0; an hour above 12 is left alone.
  if (pm && hour < 12) hour += 12;
  else if (am && hour == 12) hour = 0;
  // The year comes from the text without a bound, so the sum is done in 128 bits and narrowed only
  // after the range check, which also refuses moments before 1970.
  const __int128 days = base::days_from_civil(*year, static_cast<std::uint32_t>(*month + 1),
                                              static_cast<std::uint32_t>(*day));
  const __int128 ms = (days * kDaySeconds + hour * 3600 + minute * 60 - offset) * 1000;
  if (ms < 0 || ms > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

}  // namespace

bool looks_like_login_needed(std::string_view text) {
  const std::string lower = base::to_lower(text);
  for (std::string_view phrase : kLoginPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::int64_t> looks_like_usage_limit(std::string_view text, std::int64_t now_ms, std::int64_t offset) {
  const std::string lower = base::to_lower(text);
  // The two parts may stand apart, so "hit your weekly limit" matches.
  bool limit = lower.find("hit your") != std::string::npos && lower.find("limit") != std::string::npos;
  for (std::string_view phrase : kLimitPhrases) limit = limit || lower.find(phrase) != std::string::npos;
  if (!limit) return std::nullopt;
  // A stated clock time goes before the fixed spans, also for a weekly limit.
  if (auto reset = parse_resets_clock_time(lower, now_ms, offset)) return reset;
  return now_ms + (lower.find("weekly") != std::string::npos ? kDayMs : 5 * 3'600'000);
}

std::optional<std::int64_t> parse_resets_clock_time(std::string_view lower, std::int64_t now_ms, std::int64_t offset) {
  const std::size_t at = lower.find("resets");
  if (at == std::string_view::npos) return std::nullopt;
  // The dot separates as well, so the end of a sentence such as "resets 3pm." still gives "3pm".
  // No word is empty, which the call to front() relies on.
  for (const std::string& word : split_at(lower.substr(at + 6), ",.")) {
    if (!base::is_ascii_digit(word.front()) || word.size() < 2 || !(word.ends_with("am") || word.ends_with("pm")))
      continue;
    const bool pm = word.ends_with("pm");
    const std::string_view clock = std::string_view(word).substr(0, word.size() - 2);
    const std::size_t colon = clock.find(':');
    if (colon == 0) return std::nullopt;
    auto hour = base::parse_unsigned_decimal(clock.substr(0, colon));
    auto minute = colon == std::string_view::npos ? std::optional<std::uint64_t>(0)
                                                  : base::parse_unsigned_decimal(clock.substr(colon + 1));
    // The first word shaped like a time decides; if its numbers are out of range, later words
    // aren't tried.
    if (!hour || !minute || *minute > 59 || *hour > 12) return std::nullopt;
    const std::int64_t hour24 = static_cast<std::int64_t>(*hour % 12) + (pm ? 12 : 0);
    const std::int64_t local_now = floor_div(now_ms, 1000) + offset;
    // Local midnight plus the named time. With an offset of 7,200 and now at 50,400,000 ms, local
    // time is 57,600 s (16:00); "3pm" is 54,000, already past, so it becomes 140,400, and without
    // the offset 133,200,000 ms.
    std::int64_t candidate =
        floor_div(local_now, kDaySeconds) * kDaySeconds + hour24 * 3600 + static_cast<std::int64_t>(*minute) * 60;
    if (candidate <= local_now) candidate += kDaySeconds;
    return (candidate - offset) * 1000;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_limit_reset(std::string_view text, std::int64_t now_ms,
                                              const LocalOffsetAt& offset_at) {
  const std::string lower = base::to_lower(text);
  const std::int64_t offset = offset_at(floor_div(now_ms, 1000));
  // Read with today's offset, then moved by the change of offset between now and then: the local
  // clock it names stays as it was.
  const auto at_own_offset = [&](std::int64_t ms) -> std::optional<std::int64_t> {
    // If the offset is 7,200 now and 3,600 at the reset, a local 15:00 first read as 13:00 UTC
    // moves on by an hour to 14:00 UTC.
    const std::int64_t shift = (offset - offset_at(floor_div(ms, 1000))) * 1000;
    std::int64_t moved = 0;
    if (__builtin_add_overflow(ms, shift, &moved)) return std::nullopt;
    return moved;
  };

  constexpr std::string_view kReached = "limit reached|";
  if (std::size_t at = lower.find(kReached); at != std::string::npos) {
    const std::string_view rest = std::string_view(lower).substr(at + kReached.size());
    const std::size_t digits = leading_digits(rest);
    // Ten digits are taken as Unix seconds and fit 64 bits even in milliseconds. Being absolute,
    // the moment needs no offset; any other count of digits falls through to the forms below.
    if (digits == 10) return static_cast<std::int64_t>(*base::parse_decimal_digits(rest.substr(0, 10))) * 1000;
  }

  // A span counts from now and names no local clock, so its result doesn't go through
  // at_own_offset. One that would overflow is passed over for the next phrase.
  for (std::string_view phrase : {"try again in", "retry in", "resets in", "reset in"}) {
    if (auto sum = duration_after(lower, phrase)) {
      std::int64_t reset = 0;
      if (!__builtin_add_overflow(now_ms, *sum, &reset)) return reset;
    }
  }

  if (auto moment = date_after_try_again_at(lower, offset)) return at_own_offset(*moment);

  auto reset = parse_resets_clock_time(lower, now_ms, offset);
  if (!reset) return std::nullopt;
  // This find can't fail: parse_resets_clock_time has just found the same word in the same text.
  std::string_view after = std::string_view(lower).substr(lower.find("resets") + 6);
  while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
  if (auto weekday = index_of_prefix(after, kWeekdaysFromSunday)) {
    // `reset` is already the next time the clock shows that hour, so adding whole days keeps the
    // hour. The named weekday comes up after at most six steps. Days are counted with today's
    // offset, and the return below corrects for a change.
    for (int i = 0; i < 7; ++i) {
      const std::int64_t local_day = floor_div(floor_div(*reset, 1000) + offset, kDaySeconds);
      // 1970-01-01 was a Thursday.
      if (floor_mod(local_day + 4, 7) == static_cast<std::int64_t>(*weekday)) break;
      *reset += kDayMs;
    }
  }
  return at_own_offset(*reset);
}

std::vector<std::string> split_words(std::string_view text) {
  return split_at(text, ",");
}

// Ranges are left to the caller: "25:70" reads here and is refused in date_after_try_again_at.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_clock_parts(std::string_view hour, std::string_view minute) {
  while (!minute.empty() && static_cast<unsigned char>(minute.back()) < 0x80 &&
         std::isalpha(static_cast<unsigned char>(minute.back())))
    minute.remove_suffix(1);
  auto h = base::parse_signed_decimal(hour);
  auto m = base::parse_signed_decimal(minute);
  if (!h || !m) return std::nullopt;
  return std::pair{*h, *m};
}

std::optional<std::int64_t> duration_unit_ms(std::string_view word) {
  while (!word.empty() && (word.back() == ')' || word.back() == ',' || word.back() == '.')) word.remove_suffix(1);
  struct Unit {
    std::string_view word;
    std::int64_t ms;
  };
  // Whole words are compared, so the order of the table doesn't matter, and the word must come in
  // lower-case.
  static constexpr Unit kUnits[] = {
      {"d", 86'400'000},   {"day", 86'400'000},   {"days", 86'400'000},  {"h", 3'600'000},
      {"hr", 3'600'000},   {"hrs", 3'600'000},    {"hour", 3'600'000},   {"hours", 3'600'000},
      {"m", 60'000},       {"min", 60'000},       {"mins", 60'000},      {"minute", 60'000},
      {"minutes", 60'000}, {"s", 1'000},          {"sec", 1'000},        {"secs", 1'000},
      {"second", 1'000},   {"seconds", 1'000}};
  for (const Unit& unit : kUnits) {
    if (word == unit.word) return unit.ms;
  }
  return std::nullopt;
}

}  // namespace lumo::harness
