#include "records/VoicePace.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <fmt/format.h>

#include <cmath>

namespace lumo::records {

template <>
struct RecordKeys<Day> {
  static constexpr std::string_view name = "Day";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(key("talk_credits", &Day::talk_credits),
                                                 key("talk_s", &Day::talk_s), key("open_s", &Day::open_s));
};

std::string write_voice_pace_json(const VoicePace& pace) {
  return to_json_text(pace);
}

Result<VoicePace> parse_voice_pace_json(std::string_view text) {
  return read_json<VoicePace>(text);
}

static constexpr std::uint64_t kDayMs = 86'400'000;

std::string utc_date_text(std::uint64_t unix_ms) {
  // Days to civil date (H. Hinnant's algorithm), in 64-bit arithmetic so no time overflows it.
  std::int64_t z = static_cast<std::int64_t>(unix_ms / kDayMs) + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string voice_pace_cutoff(std::uint64_t now_ms) {
  constexpr std::uint64_t window = 29 * kDayMs;
  return utc_date_text(now_ms > window ? now_ms - window : 0);
}

void prune_voice_pace(VoicePace& pace, std::uint64_t now_ms) {
  // Dates sort as plain text, so everything before the cut-off is one leading range.
  pace.erase(pace.begin(), pace.lower_bound(voice_pace_cutoff(now_ms)));
}

// A value that is not finite would be written as null, which no later read accepts: the whole
// tally would be lost at the next start.
static double amount(double value) {
  return std::isfinite(value) && value > 0 ? value : 0;
}

void add_talk_pace(VoicePace& pace, std::uint64_t now_ms, double credits, double seconds) {
  credits = amount(credits);
  seconds = amount(seconds);
  if (credits <= 0 && seconds <= 0) return;
  Day& day = pace[utc_date_text(now_ms)];
  day.talk_credits += credits;
  day.talk_s += seconds;
}

void add_open_seconds(VoicePace& pace, std::uint64_t now_ms, double seconds) {
  if (!std::isfinite(seconds)) return;
  pace[utc_date_text(now_ms)].open_s += seconds;
}

VoicePaceTotals voice_pace_totals(const VoicePace& pace, std::uint64_t now_ms) {
  VoicePaceTotals totals;
  for (auto it = pace.lower_bound(voice_pace_cutoff(now_ms)); it != pace.end(); ++it) {
    totals.talk_credits += it->second.talk_credits;
    totals.talk_s += it->second.talk_s;
    totals.open_s += it->second.open_s;
    ++totals.days;
  }
  totals.talk_credits = std::round(totals.talk_credits * 1000) / 1000;
  return totals;
}

}  // namespace lumo::records
