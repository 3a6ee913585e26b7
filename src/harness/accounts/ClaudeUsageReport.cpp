/*
 * Turns the worded usage report into up to two usage windows. read_line picks a slot, a percentage
 * and a raw reset phrase out of a line; read_reset_text breaks the phrase into pieces,
 * reset_seconds makes a Unix time of them with the help of ResetClock, and reset_ms drops a time
 * outside the plausible range. Text that doesn't read becomes an empty optional instead of an
 * error, so a bad reset phrase costs its window only the reset time. No state is kept between
 * calls: the current time and the zone offsets come in as arguments.
 */
#include "harness/accounts/ClaudeUsageReport.h"

#include "base/DateTime.h"
#include "base/Text.h"
#include "harness/accounts/LimitTexts.h"
#include "harness/detail/ClockMath.h"

#include <date/date.h>

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <vector>

namespace lumo::harness {

namespace {

using detail::floor_div;
using detail::floor_mod;

// Days and weeks are in seconds, the three limits after them in milliseconds; reset_seconds works
// in the first unit, reset_ms in the second.
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kWeek = 604'800;
constexpr std::int64_t kFiveHourReach = 21'600'000;   // a session window resets within six hours
constexpr std::int64_t kOtherReach = 2'764'800'000;   // any other within 32 days
constexpr std::int64_t kPastSlack = 3'600'000;        // and at most an hour ago

// Monday first, as the report's weekdays are counted.
constexpr std::array<std::string_view, 7> kWeekdaysFromMonday = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

enum class Slot { FiveHour, SevenDay };

// One recognised report line. `reset` holds the words after "resets", still unread.
struct Entry {
  Slot slot;
  double pct;
  std::optional<std::string> reset;
};

// What the words of an absolute reset phrase named; reset_seconds decides which combinations make
// a moment. The first clock time found stays, while a later month, day, year or weekday replaces
// an earlier one.
struct ResetPieces {
  std::optional<std::string> zone;
  std::optional<std::pair<int, int>> time;  // hour, minute
  std::optional<int> month;                 // 1 to 12
  std::optional<int> day;                   // 1 to 31
  std::optional<int> year;
  std::optional<int> weekday;  // 0 Monday to 6 Sunday
};

bool all_ascii_letters(std::string_view word) {
  for (char c : word) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Walks back from the first "%" over digits and dots, so "7.5% used" gives 7.5 and a "%" with no
// number before it gives nothing.
std::optional<double> percentage_of(std::string_view lower) {
  const std::size_t percent = lower.find('%');
  if (percent == std::string_view::npos) return std::nullopt;
  std::size_t start = percent;
  while (start > 0 && (base::is_ascii_digit(lower[start - 1]) || lower[start - 1] == '.')) --start;
  const std::string_view number = lower.substr(start, percent - start);
  if (number.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole run must be one number: "1.2.3" stops at the second dot and is refused, not read as
  // 1.2.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<Entry> read_line(std::string_view raw) {
  const std::string_view trimmed = base::trim(raw);
  const std::string lower = base::to_lower(trimmed);
  Slot slot;
  if (lower.starts_with("current session")) {
    slot = Slot::FiveHour;
  } else if (lower.starts_with("current week")) {
    // The weekly line of all models counts; that of one model family ("(Opus)") does not.
    const std::string_view rest = base::trim_start(std::string_view(lower).substr(12));
    // Only a bracket right after "current week" can rule the line out; "Current week: 12% used"
    // has none and counts.
    if (rest.starts_with('(') && !rest.starts_with("(all models)")) return std::nullopt;
    slot = Slot::SevenDay;
  } else {
    return std::nullopt;
  }
  auto pct = percentage_of(lower);
  // Without a percentage the line is dropped whole, its reset phrase included.
  if (!pct) return std::nullopt;
  Entry entry{slot, *pct, std::nullopt};
  // Only A to Z fold to ASCII letters here, so the place is the same in the line as written.
  if (std::size_t at = base::find_ascii_folded(trimmed, "resets"); at != std::string_view::npos)
    entry.reset = std::string(base::trim(trimmed.substr(at + 6)));
  return entry;
}

// "3pm", "3:30" or "3" before "pm": the hour (0 to 23) and minute, or none.
std::optional<std::pair<int, int>> clock_time(std::string_view number, bool twelve_hour, bool pm) {
  const std::size_t colon = number.find(':');
  // With no colon, substr(0, npos) is the whole word, so "3" is hour 3 and the minute stays 0.
  auto hour = base::parse_unsigned_decimal(number.substr(0, colon));
  std::optional<std::uint64_t> minute = 0;
  if (colon != std::string_view::npos) minute = base::parse_unsigned_decimal(number.substr(colon + 1));
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  if (!hour || !minute || *hour > kMax32 || *minute > kMax32 || *minute > 59) return std::nullopt;
  if (twelve_hour) {
    if (*hour < 1 || *hour > 12) return std::nullopt;
    // The remainder sends 12 to 0 before the half day is added: 12am is 0, 12pm is 12, 3pm is 15.
    return std::pair{static_cast<int>(*hour % 12) + (pm ? 12 : 0), static_cast<int>(*minute)};
  }
  if (*hour >= 24) return std::nullopt;
  return std::pair{static_cast<int>(*hour), static_cast<int>(*minute)};
}

// Files a word that was not a clock time under month, weekday, day or year, and ignores one that
// fits none. The word must already be lower-case; only its first three letters are compared, so
// "june" counts as "jun".
void read_other_word(std::string_view word, ResetPieces& pieces) {
  if (all_ascii_letters(word)) {
    if (word.size() < 3) return;
    const std::string_view head = word.substr(0, 3);
    for (std::size_t i = 0; i < detail::kMonthPrefixes.size(); ++i) {
      if (head == detail::kMonthPrefixes[i]) pieces.month = static_cast<int>(i) + 1;
    }
    for (std::size_t i = 0; i < kWeekdaysFromMonday.size(); ++i) {
      if (head == kWeekdaysFromMonday[i]) pieces.weekday = static_cast<int>(i);
    }
    return;
  }
  auto number = base::parse_signed_decimal(word);
  if (!number) return;
  // The two ranges don't overlap, so the number alone tells them apart: 14 is a day, 2026 a year,
  // and 40 is neither.
  if (*number >= 1 && *number <= 31) pieces.day = static_cast<int>(*number);
  else if (*number >= 1970 && *number <= 2200) pieces.year = static_cast<int>(*number);
}

// `relative` without `relative_minutes` marks a phrase that began with "in" but gave no usable
// span; reset_seconds then gives up and leaves the pieces alone.
struct ResetPhrase {
  ResetPieces pieces;
  std::optional<std::int64_t> relative_minutes;
  bool relative = false;
};

ResetPhrase read_reset_text(std::string_view text) {
  ResetPhrase phrase;
  std::string rest(text);
  const std::size_t open = rest.find('(');
  const std::size_t close = rest.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    const std::string inner(base::trim(std::string_view(rest).substr(open + 1, close - open - 1)));
    // Only a bracket with a slash, or "utc" in any case, names a zone. It is taken before the
    // lower-casing below, so its spelling stays as written. After any other bracket `zone` stays
    // empty, which asks for the computer's own offset.
    if (inner.find('/') != std::string::npos || base::ascii_lower(inner) == "utc") phrase.pieces.zone = inner;
    // The bracket goes even when it named no zone, so its words can't be taken for a date. The
    // space keeps the words on either side apart.
    rest.replace(open, close - open + 1, " ");
  }
  // The middle dot searched for next is two bytes long in UTF-8, hence the 2 in the replacement;
  // as a space it parts words instead of sticking to one.
  std::string lower = base::to_lower(rest);
  for (std::size_t at = lower.find("\u00B7"); at != std::string::npos; at = lower.find("\u00B7", at))
    lower.replace(at, 2, " ");
  std::vector<std::string> words;
  for (std::string& word : split_words(lower)) {
    if (word != "at" && word != "on") words.push_back(std::move(word));
  }
  if (words.empty()) return phrase;

  // A leading "in" makes the phrase a span summed in minutes: "in 2h 30m" is 2 * 60 + 30 = 150.
  if (words.front() == "in") {
    phrase.relative = true;
    std::int64_t minutes = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string_view word = words[i];
      std::size_t digits = 0;
      while (digits < word.size() && base::is_ascii_digit(word[digits])) ++digits;
      if (digits > 0 && digits == word.size()) continue;
      const char unit = digits > 0 && digits < word.size() ? word[digits] : '\0';
      // Only the first letter after the digits decides the unit, so "3h" and "3hr" are both 180
      // minutes.
      const std::int64_t scale = unit == 'd' ? 1440 : unit == 'h' ? 60 : unit == 'm' ? 1 : 0;
      auto count = digits > 0 ? base::parse_decimal_digits(word.substr(0, digits)) : std::nullopt;
      std::int64_t amount = 0;
      // A word that gets here without a known unit, or a sum too large for 64 bits, ends the
      // reading with `relative_minutes` still empty, so a half-read span is not used.
      if (scale == 0 || !count || *count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          __builtin_mul_overflow(static_cast<std::int64_t>(*count), scale, &amount) ||
          __builtin_add_overflow(minutes, amount, &minutes))
        return phrase;
    }
    if (minutes > 0) phrase.relative_minutes = minutes;
    return phrase;
  }

  ResetPieces& pieces = phrase.pieces;
  for (std::size_t i = 0; i < words.size();) {
    const std::string_view word = words[i];
    // Three shapes count as a time: "3pm", "3 pm", and "15:30" on the 24-hour clock. In "jun 14
    // 3pm" the 14 has no colon and no am or pm next to it, so it falls through and is read as a
    // day.
    if (!pieces.time) {
      std::optional<std::pair<int, int>> time;
      std::size_t used = 1;
      if (word.size() >= 2 && (word.ends_with("am") || word.ends_with("pm"))) {
        time = clock_time(word.substr(0, word.size() - 2), true, word.ends_with("pm"));
      } else if (i + 1 < words.size() && (words[i + 1] == "am" || words[i + 1] == "pm")) {
        time = clock_time(word, true, words[i + 1] == "pm");
        used = 2;
      } else if (word.find(':') != std::string_view::npos) {
        time = clock_time(word, false, false);
      }
      if (time) {
        pieces.time = time;
        // Skips both words of "3 pm", so the "pm" isn't looked at again.
        i += used;
        continue;
      }
    }
    read_other_word(word, pieces);
    ++i;
  }
  return phrase;
}

// The current time, zone and offset lookup for one phrase. The zone is a view and the lookup a
// reference, so what they point to must outlive the object; in reset_seconds both belong to its
// arguments.
class ResetClock {
 public:
  ResetClock(std::int64_t now_ms, std::optional<std::string_view> zone, const UtcOffsetAt& offset_at)
      : m_now_ms(now_ms), m_zone(zone), m_offset_at(offset_at) {}

  std::int64_t off(std::int64_t t) const { return m_offset_at(m_zone, t); }
  // The lookup wants a UTC time, which is what is being worked out. The inner call treats the
  // local time as UTC to get a first guess, and the outer one asks again at that guess. Close to a
  // change of offset the first answer can come from the wrong side of it.
  std::int64_t to_utc(std::int64_t local) const { return local - off(local - off(local)); }
  std::int64_t now_seconds() const { return floor_div(m_now_ms, 1000); }
  // The local calendar day, counted from 1970-01-01. The offset goes in before the division: at
  // 23:30 UTC with an offset of one hour it is already the next day.
  std::int64_t today() const { return floor_div(now_seconds() + off(now_seconds()), kDay); }
  bool now_at_or_after(std::int64_t seconds) const { return m_now_ms >= seconds * 1000; }

 private:
  std::int64_t m_now_ms;
  std::optional<std::string_view> m_zone;
  const UtcOffsetAt& m_offset_at;
};

// Gives Unix seconds. A span counts from now and needs no zone; otherwise a clock time is
// required, and it is joined to a month and day, else to a weekday, else to today or tomorrow.
std::optional<std::int64_t> reset_seconds(const ResetPhrase& phrase, std::int64_t now_ms, const UtcOffsetAt& offset_at) {
  if (phrase.relative) {
    if (!phrase.relative_minutes) return std::nullopt;
    std::int64_t seconds = 0;
    if (__builtin_mul_overflow(*phrase.relative_minutes, 60, &seconds) ||
        __builtin_add_overflow(seconds, floor_div(now_ms, 1000), &seconds))
      return std::nullopt;
    return seconds;
  }
  const ResetPieces& p = phrase.pieces;
  if (!p.time) return std::nullopt;
  std::optional<std::string_view> zone;
  if (p.zone) zone = *p.zone;
  const ResetClock clock(now_ms, zone, offset_at);
  const std::int64_t time_of_day = p.time->first * 3600 + p.time->second * 60;
  const std::int64_t today = clock.today();

  if (p.month && p.day) {
    int year = p.year.value_or(0);
    // Without a year, the year of the local day is tried first, which around New Year can differ
    // from the UTC one.
    if (!p.year) year = static_cast<int>(date::year_month_day(date::sys_days(date::days(today))).year());
    auto at_year = [&](int y) {
      const auto days = static_cast<std::int64_t>(
          base::days_from_civil(y, static_cast<std::uint32_t>(*p.month), static_cast<std::uint32_t>(*p.day)));
      return clock.to_utc(days * kDay + time_of_day);
    };
    std::int64_t reset = at_year(year);
    // Read on 30 December, "Jan 2 3pm" first lands almost a year back and so moves to the next
    // year. The day of grace keeps a reset that has only just passed from jumping a year ahead; a
    // year that was named is left as it is.
    if (!p.year && reset < clock.now_seconds() - kDay) reset = at_year(year + 1);
    return reset;
  }
  // Half a date is not completed by guesswork: "14 3pm" gives no reset time.
  if (p.month || p.day) return std::nullopt;
  if (p.weekday) {
    // Day 0 was a Thursday, which is 3 when Monday is 0.
    const std::int64_t weekday_today = floor_mod(today + 3, 7);
    // From 0 to 6 days ahead: from Friday (4) to Tuesday (1) it is floor_mod(-3, 7) = 4.
    const std::int64_t ahead = floor_mod(*p.weekday - weekday_today, 7);
    const std::int64_t local = (today + ahead) * kDay + time_of_day;
    const std::int64_t reset = clock.to_utc(local);
    // If today is the named weekday and the time has come, the same day next week is meant. The
    // week is added to the local time before converting, so the clock time holds across a change
    // of offset.
    return clock.now_at_or_after(reset) ? clock.to_utc(local + kWeek) : reset;
  }
  const std::int64_t local = today * kDay + time_of_day;
  const std::int64_t reset = clock.to_utc(local);
  // At 16:00, or at 15:00 exactly, "3pm" means tomorrow's.
  return clock.now_at_or_after(reset) ? clock.to_utc(local + kDay) : reset;
}

std::optional<std::uint64_t> reset_ms(const Entry& entry, std::int64_t now_ms, const UtcOffsetAt& offset_at) {
  if (!entry.reset) return std::nullopt;
  auto seconds = reset_seconds(read_reset_text(*entry.reset), now_ms, offset_at);
  // The upper bound keeps the multiplication by 1000 within 64 bits.
  if (!seconds || *seconds <= 0 || *seconds > std::numeric_limits<std::int64_t>::max() / 1000) return std::nullopt;
  const std::int64_t ms = *seconds * 1000;
  const std::int64_t reach = entry.slot == Slot::FiveHour ? kFiveHourReach : kOtherReach;
  // A session reset five hours ahead is kept and one seven hours ahead is dropped; one 59 minutes
  // past is kept, one a full hour past is not.
  if (!(now_ms < ms + kPastSlack) || ms > now_ms + reach) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

Result<records::Usage> parse_claude_usage_text(std::string_view report, std::uint64_t now_ms,
                                               const UtcOffsetAt& offset_at) {
  // Capped at half the signed range, which leaves room to add the reach in reset_ms. `usage.at`
  // keeps the value as it was given.
  const auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(now_ms, std::numeric_limits<std::int64_t>::max() / 2));
  records::Usage usage;
  usage.at = now_ms;
  usage.source = "refresh";
  // Lines that aren't entries are passed over, and a later line for the same window replaces the
  // earlier one.
  for (std::string_view line : base::split_lines(report)) {
    auto entry = read_line(line);
    if (!entry) continue;
    records::Window window{entry->pct, reset_ms(*entry, now, offset_at)};
    (entry->slot == Slot::FiveHour ? usage.five_hour : usage.seven_day) = window;
  }
  // One window is enough for a result. The sign-in phrases are looked for only when neither was
  // found, so such words beside real figures don't turn them into an error.
  if (!usage.five_hour && !usage.seven_day) {
    if (looks_like_login_needed(report)) return Error("not logged in");
    return Error("Claude Code's answer had no plan limits for this login");
  }
  return usage;
}

}  // namespace lumo::harness
