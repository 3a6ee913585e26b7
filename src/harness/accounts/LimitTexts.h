// What an agent's error text says about its account: that it hit a usage limit (and when that
// resets), or that it is no longer signed in. All matching is on the text lower-cased; clock
// times and dates in it are local times.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::harness {

// A sign-in phrase: "not logged in", "please run /login", "not authenticated", "please log in",
// "auth required", "authentication required", "authentication_required".
bool looks_like_login_needed(std::string_view text);

// Nothing when the text names no usage limit; else when it resets: the next clock time named
// after "resets", else `now_ms` plus 24 hours for a "weekly" limit and 5 hours for any other.
// `offset` is local time minus UTC in seconds.
std::optional<std::int64_t> looks_like_usage_limit(std::string_view text, std::int64_t now_ms, std::int64_t offset);

// Local time minus UTC in seconds at a Unix time (in seconds).
using LocalOffsetAt = std::function<std::int64_t(std::int64_t unix_seconds)>;

// The reset time the text states, tried in order: "limit reached|<ten digits>", a duration after
// "try again in", "retry in", "resets in" or "reset in", a date after "try again at", a clock time
// (and weekday) after "resets". Nothing when none of them reads. A local date or clock time is
// read with the offset in force at it, so one past a daylight-saving change keeps its clock.
std::optional<std::int64_t> parse_limit_reset(std::string_view text, std::int64_t now_ms,
                                              const LocalOffsetAt& offset_at);

// In a lower-cased text, the next local clock time ("3pm", "9:30am") among the words after
// "resets"; nothing when the first such word doesn't read.
std::optional<std::int64_t> parse_resets_clock_time(std::string_view lower, std::int64_t now_ms, std::int64_t offset);

// The words of a text split at white space and ",", empty ones dropped.
std::vector<std::string> split_words(std::string_view text);

// The hour and minute of the two sides of "H:MM": each a signed decimal (an optional "+" or
// "-"), the minute after trailing ASCII letters are removed ("05pm" is 5).
std::optional<std::pair<std::int64_t, std::int64_t>> parse_clock_parts(std::string_view hour, std::string_view minute);

// The milliseconds of a duration unit word ("d", "day", "days", "h", "hr", "hrs", "hour",
// "hours", "m", "min", "mins", "minute", "minutes", "s", "sec", "secs", "second", "seconds"),
// trailing ")", "," and "." ignored; nothing for any other word.
std::optional<std::int64_t> duration_unit_ms(std::string_view word);

}  // namespace lumo::harness
