// Reading the voice log (platform/VoiceLog.h writes it): pages of entries around a key or a time,
// the search behind `chat_search`'s voice side, the local days that have entries, the last days
// whole for a voice session's opening context, and clearing it. Every reader skips lines that are
// not JSON objects (a line torn by a crash among them) and keeps the other lines' numbers; none
// fails: a missing folder or file reads as an empty log.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::voice {

// Which page of the log: the newest entries, those just before or after a key, those around it
// (the keyed entry first after the middle), or those from the first entry stamped at or after a
// time (the newest when none is).
struct VoiceLogRequest {
  enum class Kind { Latest, Before, After, Around, FromTs };
  Kind kind = Kind::Latest;
  std::string key;
  std::uint64_t from_ts = 0;

  // The first of before, after, around and from_ts that is given; the newest without any.
  static VoiceLogRequest first_of(const std::optional<std::string>& before,
                                  const std::optional<std::string>& after,
                                  const std::optional<std::string>& around,
                                  std::optional<std::uint64_t> from_ts);
};

// {rows (entries with "k", oldest first), has_before, has_after}; n is taken as 1 to 1000. A key
// that doesn't read gives the empty page.
nlohmann::ordered_json page_voice_log(const platform::DataFolder& data, const VoiceLogRequest& request,
                                      std::uint64_t n);

struct VoiceLogHits {
  std::vector<nlohmann::ordered_json> hits;  // {k, ts, role, snippet, target?}, newest first
  std::uint64_t total = 0;                   // every matching entry, also past the limit
};

// The entries other than "session" whose text holds the query (trimmed; letter case ignored),
// newest first, at most `limit` of them; nothing for a blank query.
VoiceLogHits search_voice_log(const platform::DataFolder& data, std::string_view query, std::uint64_t limit);

// The days ("2025-01-31", ascending, each once) on which entries were made, in the time zone
// `offset_min` minutes east of UTC now; an entry made under another offset of the machine's zone
// (the other side of a daylight-saving change) is moved by the difference, so it falls on the day
// its own clock gave it. An entry without a usable "ts" counts as made at the epoch.
std::vector<std::string> voice_log_days(const platform::DataFolder& data, std::int64_t offset_min);

// Deletes every day file; other files in the folder stay.
void clear_voice_log(const platform::DataFolder& data);

// The stored entries (without "k") of the last `days` days (at least 1) that sort before `before`
// (all days without it), oldest first: {rows, older (the first day taken, or null), has_more}.
nlohmann::ordered_json recent_voice_log(const platform::DataFolder& data,
                                        const std::optional<std::string>& before, std::uint64_t days);

}  // namespace lumo::voice
