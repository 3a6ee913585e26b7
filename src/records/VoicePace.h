// The voice pace tally ("voice-pace.json"): per UTC day, how much the user talked with the voice
// and how long the application was open; at most the last 30 days are kept.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lumo::records {

struct Day {
  double talk_credits = 0;  // in the units the live voice session reports
  double talk_s = 0;
  double open_s = 0;

  bool operator==(const Day&) const = default;
};

// By UTC date text "YYYY-MM-DD"; a map keeps the dates in ascending order.
using VoicePace = std::map<std::string, Day>;

// One compact object, dates ascending.
std::string write_voice_pace_json(const VoicePace& pace);
// A day is an object (every member optional) or an array of up to three numbers; a date given
// twice takes the later value.
Result<VoicePace> parse_voice_pace_json(std::string_view text);

// The UTC calendar date of a Unix time in milliseconds, "YYYY-MM-DD".
std::string utc_date_text(std::uint64_t unix_ms);
// The first day of the window: the UTC date 29 days before now (never before 1970-01-01).
std::string voice_pace_cutoff(std::uint64_t now_ms);
// Drops the days before the window; the cut-off day and later days stay (30 days at most).
void prune_voice_pace(VoicePace& pace, std::uint64_t now_ms);

// Adds a voice turn to today's row; negative amounts count as 0, and when both are 0 nothing is
// added.
void add_talk_pace(VoicePace& pace, std::uint64_t now_ms, double credits, double seconds);
void add_open_seconds(VoicePace& pace, std::uint64_t now_ms, double seconds);

struct VoicePaceTotals {
  double talk_credits = 0;  // rounded to three decimals
  double talk_s = 0;
  double open_s = 0;
  std::uint32_t days = 0;  // rows in the window

  bool operator==(const VoicePaceTotals&) const = default;
};

// The sums over the window's days.
VoicePaceTotals voice_pace_totals(const VoicePace& pace, std::uint64_t now_ms);

}  // namespace lumo::records
