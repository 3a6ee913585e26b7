/*
 * Reads the voice log back from its day files for paging, searching, listing days and deleting.
 * Each public function that touches the log builds its own LogFolder, which lists the day names
 * once, and DayLines then splits one day's file into numbered lines. An entry is addressed by day
 * and line number, so lines that hold no entry still take up a number and are passed over only
 * when they are read. Nothing is kept between calls: what a call returns is what the files held
 * while it ran. The folder may be absent, so available() has to be asked before any day is read or
 * a path is built.
 */
#include "voice/logs/VoiceLogRead.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileTree.h"
#include "platform/SystemInfo.h"
#include "platform/VoiceLog.h"
#include "platform/VoiceLogKeys.h"
#include "store/ChatSearch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

namespace lumo::voice {

namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kDayFileEnd = ".jsonl";
constexpr std::uint64_t kMaxPage = 1000;
constexpr std::uint64_t kLastLine = std::numeric_limits<std::uint64_t>::max();

// One day file's text and its lines, numbered from 0 over every line ("\r\n" read as "\n"; text
// after the last line end is a last line). A file that is missing, unreadable or not UTF-8 has
// no lines. The lines point into the text, so it stays where it was made.
class DayLines {
 public:
  DayLines(const std::filesystem::path& folder, std::string day) : m_day(std::move(day)) {
    auto file = platform::open_read(folder / (m_day + std::string(kDayFileEnd)));
    if (!file) return;
    auto bytes = file->read_to_end("the voice log");
    if (!bytes || !base::is_valid_utf8(*bytes)) return;
    m_text = std::move(*bytes);
    std::string_view rest = m_text;
    // "a\r\n\nb" gives the lines "a", "" and "b" with the numbers 0, 1 and 2. A text that ends in
    // a line feed gets no extra empty line after it.
    while (!rest.empty()) {
      const void* end = std::memchr(rest.data(), '\n', rest.size());
      const std::size_t length =
          end ? static_cast<std::size_t>(static_cast<const char*>(end) - rest.data()) : rest.size();
      std::string_view line = rest.substr(0, length);
      // Only a "\r" right before a line feed belongs to the line end; one at the very end of an
      // unfinished last line stays in the line.
      if (end && line.ends_with('\r')) line.remove_suffix(1);
      m_lines.push_back(line);
      rest.remove_prefix(end ? length + 1 : length);
    }
  }

  // A copied or moved text could lie at another address and leave the views in m_lines dangling.
  // Deleting the copy operations also rules out moves, so objects are built in place: by returning
  // a temporary in read() and by try_emplace in kept().
  DayLines(const DayLines&) = delete;
  DayLines& operator=(const DayLines&) = delete;

  const std::string& day() const { return m_day; }
  const std::string& text() const { return m_text; }
  // The line that holds byte `at` of the text.
  std::uint64_t line_at(std::size_t at) const {
    const auto after = std::ranges::upper_bound(m_lines, at, {}, [this](std::string_view line) {
      return static_cast<std::size_t>(line.data() - m_text.data());
    });
    return static_cast<std::uint64_t>(after - m_lines.begin()) - 1;
  }
  std::uint64_t size() const { return m_lines.size(); }
  std::string_view line(std::uint64_t index) const { return m_lines[index]; }
  // The entry of a line with its key "k"; nothing for a line that is no JSON object.
  std::optional<Json> entry(std::uint64_t index) const {
    // The index counts all lines of the file, not just the valid ones, so that the key leads back
    // to the same line through position_of().
    auto keyed = platform::keyed_log_entry(m_day, index, m_lines[index]);
    if (!keyed) return std::nullopt;
    return keyed->value.get();
  }

 private:
  std::string m_day;
  std::string m_text;
  std::vector<std::string_view> m_lines;
};

// A place in the log. The line may lie past the end of its day: kLastLine stands for the end of
// the day, and before() and after() both cope with it.
struct Position {
  std::string day;
  std::uint64_t line = 0;
};

// What a walk gathered; `more` means that at least one further valid entry was met in the walk's
// direction after the limit was reached.
struct Collected {
  std::vector<Json> rows;
  bool more = false;
};

class LogFolder {
 public:
  // Without a folder the log is unavailable; a folder that can't be listed is available but has no
  // days. Callers that need a newest day must therefore check days() as well.
  explicit LogFolder(const platform::DataFolder& data) : m_folder(data.subfolder(platform::kVoiceLogFolder)) {
    if (!m_folder) return;
    auto names = platform::list_folder(*m_folder);
    if (!names) return;
    for (std::string& name : *names)
      if (name.ends_with(kDayFileEnd)) m_days.push_back(name.substr(0, name.size() - kDayFileEnd.size()));
    // The walks compare day names as strings and latest_page() takes the last one as the newest,
    // so both rest on this order.
    std::ranges::sort(m_days);
  }

  bool available() const { return m_folder.has_value(); }
  const std::vector<std::string>& days() const { return m_days; }
  // Dereferences the folder unchecked, as read() and kept() do; call them only when available() is
  // true.
  const std::filesystem::path& path() const { return *m_folder; }
  // The day file read afresh, for a single pass over the log.
  DayLines read(const std::string& day) const { return DayLines(*m_folder, day); }
  // The day file read once for the life of this reader: a page reads the day of its key (or of
  // its time) more than once.
  const DayLines& kept(const std::string& day) const {
    // try_emplace reads the file only when the day is not yet in the map. Map nodes don't move, so
    // the returned reference, and the views inside it, stay valid while later days are added.
    return m_kept.try_emplace(day, *m_folder, day).first->second;
  }

  // The entries before the position, the last `limit` of them, oldest first; `more` when there
  // are older ones still.
  Collected before(const Position& at, std::uint64_t limit) const {
    Collected out;
    for (auto day = m_days.rbegin(); day != m_days.rend() && !out.more; ++day) {
      if (*day > at.day) continue;
      const DayLines& lines = kept(*day);
      std::uint64_t index = *day == at.day ? std::min(at.line, lines.size()) : lines.size();
      while (index-- > 0) {
        std::optional<Json> entry = lines.entry(index);
        if (!entry) continue;
        if (out.rows.size() == limit) {
          out.more = true;
          break;
        }
        out.rows.push_back(std::move(*entry));
      }
    }
    // The walk gathered newest first; callers expect file order.
    std::ranges::reverse(out.rows);
    return out;
  }

  // The entries after the position (from it, when inclusive), the first `limit` of them.
  Collected after(const Position& at, bool inclusive, std::uint64_t limit) const {
    Collected out;
    for (auto day = m_days.begin(); day != m_days.end() && !out.more; ++day) {
      if (*day < at.day) continue;
      const DayLines& lines = kept(*day);
      std::uint64_t index = 0;
      // Without the kLastLine case, adding 1 would wrap to 0 and return the whole day instead of
      // none of it.
      if (*day == at.day) {
        if (inclusive)
          index = at.line;
        else
          index = at.line == kLastLine ? kLastLine : at.line + 1;
      }
      // For days after the position's own the index starts at 0; an index past the end, such as
      // kLastLine, simply skips the day.
      for (; index < lines.size(); ++index) {
        std::optional<Json> entry = lines.entry(index);
        if (!entry) continue;
        if (out.rows.size() == limit) {
          out.more = true;
          break;
        }
        out.rows.push_back(std::move(*entry));
      }
    }
    return out;
  }

 private:
  std::optional<std::filesystem::path> m_folder;
  std::vector<std::string> m_days;
  mutable std::map<std::string, DayLines, std::less<>> m_kept;
};

Json page(Collected rows, bool has_before, bool has_after) {
  Json result = Json::object();
  result["rows"] = Json(std::move(rows.rows));
  result["has_before"] = has_before;
  result["has_after"] = has_after;
  return result;
}

Json empty_page() {
  return page({}, false, false);
}

// "ts" when it is a whole number of zero or more; 0 otherwise.
std::uint64_t stamp_of(const Json& entry) {
  const Json* ts = base::find_member(entry, "ts");
  return ts && ts->is_number_unsigned() ? ts->get<std::uint64_t>() : 0;
}

// The line number is not checked against the file: before() cuts it to the day's length and
// after() finds nothing there.
std::optional<Position> position_of(std::string_view key) {
  auto parsed = platform::parse_line_key(key);
  if (!parsed) return std::nullopt;
  return Position{std::move(parsed->day), parsed->index};
}

// Needs at least one day, since it takes the last one; page_voice_log() returns an empty page
// before it gets here without any.
Json latest_page(const LogFolder& log, std::uint64_t n) {
  Collected rows = log.before({log.days().back(), kLastLine}, n);
  const bool more = rows.more;
  return page(std::move(rows), more, false);
}

// Starts at the first entry, in file order, stamped `from_ts` or later. Files of earlier days are
// not opened, and the rows after the start are not filtered by time. When no entry is that late,
// the newest page is given instead.
Json page_from_time(const LogFolder& log, std::uint64_t from_ts, std::uint64_t n) {
  const std::string first_day = platform::voice_log_day(from_ts);
  for (const std::string& day : log.days()) {
    if (day < first_day) continue;
    const DayLines& lines = log.kept(day);
    for (std::uint64_t index = 0; index < lines.size(); ++index) {
      std::optional<Json> entry = lines.entry(index);
      if (!entry || stamp_of(*entry) < from_ts) continue;
      const Position at{day, index};
      Collected rows = log.after(at, true, n);
      const bool has_after = rows.more;
      // A line number above 0 would not prove that something older exists, as the lines before
      // could hold no entry, so one older entry is looked for.
      return page(std::move(rows), !log.before(at, 1).rows.empty(), has_after);
    }
  }
  return latest_page(log, n);
}

}  // namespace

// Only the first one given counts, in the order before, after, around, from_ts. An empty string
// still counts as given.
VoiceLogRequest VoiceLogRequest::first_of(const std::optional<std::string>& before,
                                          const std::optional<std::string>& after,
                                          const std::optional<std::string>& around,
                                          std::optional<std::uint64_t> from_ts) {
  if (before) return {Kind::Before, *before, 0};
  if (after) return {Kind::After, *after, 0};
  if (around) return {Kind::Around, *around, 0};
  if (from_ts) return {Kind::FromTs, {}, *from_ts};
  return {};
}

Json page_voice_log(const platform::DataFolder& data, const VoiceLogRequest& request, std::uint64_t n) {
  // At least one row is asked for and at most 1000: 0 becomes 1 and 5000 becomes 1000.
  n = std::clamp<std::uint64_t>(n, 1, kMaxPage);
  const LogFolder log(data);
  if (!log.available() || log.days().empty()) return empty_page();
  using Kind = VoiceLogRequest::Kind;
  if (request.kind == Kind::Latest) return latest_page(log, n);
  if (request.kind == Kind::FromTs) return page_from_time(log, request.from_ts, n);
  const std::optional<Position> at = position_of(request.key);
  // A key that can't be parsed gives an empty page, not the newest one.
  if (!at) return empty_page();
  if (request.kind == Kind::Before) {
    Collected rows = log.before(*at, n);
    const bool more = rows.more;
    // The key's own line is taken to follow this page, so `has_after` is true without a lookup;
    // the After page sets `has_before` likewise.
    return page(std::move(rows), more, true);
  }
  if (request.kind == Kind::After) {
    Collected rows = log.after(*at, false, n);
    const bool more = rows.more;
    return page(std::move(rows), true, more);
  }
  // Up to half of the rows come from before the key, and the rest start at the key's own line.
  // With n = 5 that is 2 older and 3 newer; if only 1 older entry exists, up to 4 newer ones fill
  // the page. Too few newer rows are not made up with older ones.
  Collected older = log.before(*at, n / 2);
  Collected newer = log.after(*at, true, n - older.rows.size());
  const bool has_before = older.more;
  const bool has_after = newer.more;
  for (Json& row : newer.rows)
    older.rows.push_back(std::move(row));
  return page(std::move(older), has_before, has_after);
}

// Walks from the newest entry to the oldest. `total` counts the matches in the whole log, while
// `hits` stops growing at `limit`, so the walk goes on after the limit is reached.
VoiceLogHits search_voice_log(const platform::DataFolder& data, std::string_view query, std::uint64_t limit) {
  VoiceLogHits found;
  const std::string needle = base::to_lower(base::trim(query));
  if (needle.empty()) return found;
  const LogFolder log(data);
  if (!log.available()) return found;
  const bool ascii = std::ranges::all_of(needle, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const base::AsciiFoldedFinder finder(needle);
  for (auto day = log.days().rbegin(); day != log.days().rend(); ++day) {
    // Read for this pass only, so that one day's text at a time is held in memory rather than the
    // whole log.
    const DayLines lines = log.read(*day);
    if (lines.size() == 0) continue;
    // A line without escapes holds its text as it is: one that doesn't hold the query either
    // can't match, and isn't parsed. An ASCII query is looked for in the whole file at once,
    // letter case folded, unless the file holds a character whose lower case is ASCII.
    std::vector<std::uint64_t> candidates;
    // The Kelvin sign, for example, lowers to a plain "k", which a search folding only ASCII
    // letters would miss; such a file goes through the slower line by line check.
    if (ascii && !base::has_non_ascii_lowering_to_ascii(lines.text())) {
      const std::string& text = lines.text();
      for (std::size_t at = finder.find(text); at != std::string::npos; at = finder.find(text, at + 1))
        candidates.push_back(lines.line_at(at));
      // An escape can hide a match: the query say "hi" stands in the file as say \"hi\". Lines
      // with a backslash are therefore always parsed.
      for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 1))
        candidates.push_back(lines.line_at(at));
      // A line can be found several times, by the query and by its backslashes. Sorting brings the
      // repeats together for unique() and gives the order that the reverse walk below relies on; a
      // repeat left in would be counted twice.
      std::ranges::sort(candidates);
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    } else {
      for (std::uint64_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines.line(index);
        if (line.find('\\') != std::string_view::npos || base::lower_contains(line, needle))
          candidates.push_back(index);
      }
    }
    for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
      const std::uint64_t index = *candidate;
      std::optional<Json> entry = lines.entry(index);
      if (!entry) continue;
      const Json* role = base::find_member(*entry, "role");
      const std::string role_text = role && role->is_string() ? role->get<std::string>() : std::string();
      if (role_text == "session") continue;
      const Json* text = base::find_member(*entry, "text");
      const std::string stored = text && text->is_string() ? text->get<std::string>() : std::string();
      // The candidates were chosen on the raw line, member names included, so a query such as
      // "role" picks lines whose text doesn't hold it. Only the decoded text decides.
      if (!base::lower_contains(stored, needle)) continue;
      std::optional<std::string> snippet = store::search_snippet(stored, needle);
      if (!snippet) continue;
      // Counted before the limit is tested, so that matches beyond the limit still enter the
      // total.
      ++found.total;
      if (found.hits.size() >= limit) continue;
      Json hit = Json::object();
      hit["k"] = (*entry)["k"];
      const Json* ts = base::find_member(*entry, "ts");
      hit["ts"] = ts ? *ts : Json(nullptr);
      hit["role"] = role_text;
      hit["snippet"] = std::move(*snippet);
      if (const Json* target = base::find_member(*entry, "target")) hit["target"] = *target;
      found.hits.push_back(std::move(hit));
    }
  }
  return found;
}

// Gives the days on which entries fall at the caller's offset from UTC, sorted and without
// repeats. An entry near midnight can belong to the day beside its file's, so the stamps are read
// rather than the file names.
std::vector<std::string> voice_log_days(const platform::DataFolder& data, std::int64_t offset_min) {
  std::set<std::string> local_days;
  const LogFolder log(data);
  if (!log.available()) return {};
  // Minutes beyond what a Unix millisecond time can hold are cut to its range.
  constexpr std::int64_t kMaxMinutes = std::numeric_limits<std::int64_t>::max() / 60'000;
  // Cutting the minutes first keeps the multiplication by 60,000 from overflowing.
  const std::int64_t given = std::clamp(offset_min, -kMaxMinutes, kMaxMinutes) * 60'000;
  const std::int64_t offset_now = platform::local_utc_offset_now(data.clock());
  for (const std::string& day : log.days()) {
    const DayLines lines = log.read(day);
    for (std::uint64_t index = 0; index < lines.size(); ++index) {
      std::optional<Json> entry = lines.entry(index);
      if (!entry) continue;
      const std::uint64_t ts = stamp_of(*entry);
      // The given offset is taken as today's, and is corrected by how much this machine's own
      // offset differed at the entry's time. With 120 minutes given, 7200 s now and 3600 s then,
      // the change is -3,600,000 ms and the shift one hour instead of two. An unknown offset
      // changes nothing.
      const std::int64_t change =
          (platform::local_utc_offset_at(static_cast<std::int64_t>(ts / 1000)).value_or(offset_now) -
           offset_now) *
          1000;
      std::int64_t shift = 0;
      // Two numbers overflow only when they have the same sign, so the sign of `change` tells
      // which end to stop at.
      if (__builtin_add_overflow(given, change, &shift))
        shift = change > 0 ? kMaxMinutes * 60'000 : -kMaxMinutes * 60'000;
      std::uint64_t local = 0;
      // The stamp is unsigned, so the two directions are handled apart, and each stops at the end
      // of the range instead of wrapping: a stamp of 1000 moved back an hour becomes 0.
      if (shift >= 0) {
        const auto up = static_cast<std::uint64_t>(shift);
        local = ts > std::numeric_limits<std::uint64_t>::max() - up
                    ? std::numeric_limits<std::uint64_t>::max()
                    : ts + up;
      } else {
        const auto down = static_cast<std::uint64_t>(-shift);
        local = ts > down ? ts - down : 0;
      }
      local_days.insert(platform::voice_log_day(local));
    }
  }
  return {local_days.begin(), local_days.end()};
}

void clear_voice_log(const platform::DataFolder& data) {
  const LogFolder log(data);
  if (!log.available()) return;
  // Removes only the listed day files; the folder and files with other endings stay.
  for (const std::string& day : log.days())
    // A day file that won't go stays; the next clear tries it again.
    (void)platform::remove_file(log.path() / (day + std::string(kDayFileEnd)));
}

// Returns the entries of the last `days` day files before `before`, oldest first. The window
// counts files, not calendar days, so gaps in the log don't shrink it.
Json recent_voice_log(const platform::DataFolder& data, const std::optional<std::string>& before,
                      std::uint64_t days) {
  Json result = Json::object();
  result["rows"] = Json::array();
  result["older"] = nullptr;
  result["has_more"] = false;
  const LogFolder log(data);
  if (!log.available()) return result;
  std::vector<std::string> kept;
  for (const std::string& day : log.days())
    if (!before || day < *before) kept.push_back(day);
  if (kept.empty()) return result;
  // At least one file and no more than there are, so the subtraction below can't wrap.
  const std::size_t window =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(days, 1), kept.size()));
  const std::size_t first = kept.size() - window;
  for (std::size_t i = first; i < kept.size(); ++i) {
    const DayLines lines = log.read(kept[i]);
    for (std::uint64_t index = 0; index < lines.size(); ++index) {
      // Parsed directly rather than through entry(), so these rows get no "k" added.
      auto value = base::parse_json(lines.line(index));
      if (value && value->is_object()) result["rows"].push_back(std::move(*value));
    }
  }
  // Passing `older` back as `before` continues without overlap, because that comparison leaves the
  // day itself out. With five files and `days` 2, the fourth and fifth are returned and `older`
  // names the fourth; the next call returns the second and third.
  result["older"] = kept[first];
  result["has_more"] = first > 0;
  return result;
}

}  // namespace lumo::voice
