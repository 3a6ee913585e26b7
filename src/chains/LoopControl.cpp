/*
 * Starts, stops, lists and advances the repeating prompts of chats, at most one started per chat,
 * kept in "loops.json". A typed or agent request is parsed into an interval, an optional count and
 * a prompt, then stored as a loop record. Every change goes through change_loops, which reads,
 * edits and writes the list under one lock, and callers act on the outcome only after that
 * returns. Transcript lines, analytics and broadcasts follow a stored change, so a start or stop
 * that failed to save isn't announced. Advances and guarded removals compare the loop the caller
 * saw with the stored one and leave a changed loop alone.
 */
#include "chains/LoopControl.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/JsonFile.h"
#include "platform/Settings.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "platform/Analytics.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

namespace lumo::chains {

namespace {

using Json = nlohmann::ordered_json;

// The unit and the shortest interval are one number: changing kLoopMinMs would also change what
// "m" means in a request and how format_loop_interval counts minutes.
constexpr std::uint64_t kMinuteMs = kLoopMinMs;
constexpr std::string_view kLoopsOff = "Loops are off — Settings → General → Experimental → Loops";
constexpr std::string_view kNoLoopChat = "That chat isn't here any more";
constexpr std::string_view kSayHowOften = "Say how often and what to do — /loop 5m check the deploy";
constexpr std::string_view kSayHowMany = "Say how many times — x6 runs it 6 times";
constexpr std::string_view kSayWhat = "Say what to repeat after the interval — /loop 5m check the deploy";
constexpr std::string_view kTooLong = "The longest interval is 7 days";
constexpr std::string_view kNoLoop = "This chat has no loop.";

struct IntervalUnit {
  std::string_view name;
  std::uint64_t ms;  // 0: seconds, rounded up to whole minutes
};

// A unit must match a name here in full, after lower-casing; "5mi" is no interval.
constexpr std::array<IntervalUnit, 18> kIntervalUnits{{
    {"d", 86'400'000},   {"day", 86'400'000},   {"days", 86'400'000},   {"h", 3'600'000},    {"hr", 3'600'000},
    {"hrs", 3'600'000},  {"hour", 3'600'000},   {"hours", 3'600'000},   {"m", kMinuteMs},    {"min", kMinuteMs},
    {"mins", kMinuteMs}, {"minute", kMinuteMs}, {"minutes", kMinuteMs}, {"s", 0},            {"sec", 0},
    {"secs", 0},         {"second", 0},         {"seconds", 0},
}};

// Stops at the largest value instead of wrapping, so an absurd number of days ends above
// kLoopMaxMs and is refused rather than turning into a short interval.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  // Collapsing first leaves one space between words, which is all the loop below looks for. Line
  // breaks and tabs therefore separate words too.
  std::string collapsed = base::collapse_white_space(text);
  std::size_t start = 0;
  while (start < collapsed.size()) {
    std::size_t end = collapsed.find(' ', start);
    if (end == std::string::npos) end = collapsed.size();
    words.push_back(collapsed.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A count word: "x6", "×6", "6x" or "6×", the number an unsigned 32-bit decimal with an optional "+".
std::optional<std::uint64_t> loop_count(std::string_view word) {
  // Lower-casing lets "X6" through. "×" takes more than one byte in UTF-8, so it is cut off by its
  // size and not as a single character.
  std::string lower = base::ascii_lower(base::trim(word));
  std::string_view text = lower;
  constexpr std::string_view kTimes = "×";
  std::string_view number;
  if (text.starts_with('x'))
    number = text.substr(1);
  else if (text.starts_with(kTimes))
    number = text.substr(kTimes.size());
  else if (text.ends_with('x'))
    number = text.substr(0, text.size() - 1);
  else if (text.ends_with(kTimes))
    number = text.substr(0, text.size() - kTimes.size());
  else
    return std::nullopt;
  auto value = base::parse_unsigned_decimal(number);
  // The limit keeps the later cast to the 32-bit `times` from losing digits.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return value;
}

// A parsed request. Without `times` the loop has no run limit and goes on until it is stopped or
// reaches its end time.
struct LoopSpec {
  std::uint64_t every_ms = 0;
  std::optional<std::uint32_t> times;
  std::string prompt;
};

// Reads an optional "every", the interval, an optional count and then the prompt. "every 5 m x6
// check the deploy" drops "every", joins "5" and "m" to 300,000 ms, takes 6 as the count and keeps
// "check the deploy".
Result<LoopSpec> parse_loop_request(std::string_view text) {
  std::vector<std::string> words = split_words(text);
  if (!words.empty() && base::ascii_lower(words[0]) == "every") words.erase(words.begin());
  if (words.empty()) return Error(std::string(kSayHowOften));
  LoopSpec spec;
  std::size_t next = 1;
  auto interval = parse_loop_interval(words[0]);
  // A number on its own has no unit and is no interval, so it is tried again joined to the next
  // word. Words that aren't plain digits are not joined, and `next` moves past the second word
  // only when the join worked.
  if (!interval && words.size() >= 2 && base::parse_decimal_digits(words[0])) {
    interval = parse_loop_interval(words[0] + words[1]);
    if (interval) next = 2;
  }
  if (!interval) return Error(fmt::format("“{}” isn't an interval — use 1m, 10m, 2h or 1d", words[0]));
  // Too short an interval can't get here, since parse_loop_interval raises it to the minimum; too
  // long a one is refused and not shortened.
  if (*interval > kLoopMaxMs) return Error(std::string(kTooLong));
  spec.every_ms = *interval;
  if (next < words.size()) {
    // Only the word right after the interval is tried as a count; an "x6" further on stays part of
    // the prompt.
    if (auto count = loop_count(words[next])) {
      if (*count == 0) return Error(std::string(kSayHowMany));
      spec.times = static_cast<std::uint32_t>(*count);
      ++next;
    }
  }
  std::string prompt;
  // The prompt is put together from the split words, so runs of white space and line breaks in it
  // become single spaces.
  for (std::size_t i = next; i < words.size(); ++i) prompt += (prompt.empty() ? "" : " ") + words[i];
  spec.prompt = std::string(base::trim(prompt));
  if (spec.prompt.empty()) return Error(std::string(kSayWhat));
  return spec;
}

// The path for reading, which doesn't ask for the folder to be made.
std::optional<std::filesystem::path> loops_file_path(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return std::nullopt;
  return *root / "loops.json";
}

// The same, with the data folder made when missing.
std::optional<std::filesystem::path> loops_file_to_write(const platform::DataFolder& data) {
  auto config = data.config_file_path();
  if (!config) return std::nullopt;
  return config->parent_path() / "loops.json";
}

// The loops lock: every change of "loops.json" is one read-change-write under it (the file's own
// lock keeps other processes out too).
std::mutex& loops_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The loops of a JSON list. A loop that does not read is skipped and logged (and counted in
// `skipped`), so one damaged record never costs the others.
std::vector<records::Loop> loops_from_json(const Json& list, base::Logger& log, std::size_t* skipped = nullptr) {
  // The whole list is tried first. Only when that fails is it read one element at a time to find
  // out which loops are at fault.
  if (auto whole = records::parse_loops_json(list.dump())) return std::move(*whole);
  std::vector<records::Loop> loops;
  const std::size_t left_out = platform::read_list_elements(
      list, "loops.json", "loop",
      [&](const std::string& one) -> Result<void> {
        std::vector<records::Loop> read = TRY(records::parse_loops_json(one));
        if (read.size() != 1) return Error("not one loop");
        loops.push_back(std::move(read.front()));
        return {};
      },
      log);
  if (skipped) *skipped += left_out;
  return loops;
}

// Runs `change` on the list under the lock and writes the list when `change` says so. A file
// that is no JSON list is set aside by the file helper, never overwritten. A list that could not
// be read or written is an error, logged.
template <class Change>
Result<void> change_loops(const LoopServices& services, Change change) {
  auto path = loops_file_to_write(services.data);
  if (!path) return Error("there is no home folder");
  // This mutex isn't recursive: a `change` callback that called change_loops again would deadlock.
  std::lock_guard guard(loops_mutex());
  auto written = platform::update_json_file(
      *path, platform::JsonShape::Array,
      [&](Json& value) -> Result<void> {
        std::size_t skipped = 0;
        std::vector<records::Loop> loops = loops_from_json(value, services.log, &skipped);
        // On false the JSON value is left untouched, and loops that didn't read stay in the file
        // as they are.
        if (!change(loops)) return {};
        // The loops that did not read are kept in the file set aside, not lost with the rewrite.
        if (skipped > 0)
          platform::set_file_aside(*path, fmt::format("{} loops could not be read", skipped), services.clock,
                                   services.log);
        // The record writer gives text while the file helper wants a JSON value, so the text is
        // parsed back.
        std::string text = TRY(records::write_loops_json(loops));
        auto parsed = base::parse_json(text);
        if (!parsed) return Error("the loops could not be written");
        value = std::move(*parsed);
        return {};
      },
      services.clock, services.log);
  if (!written) services.log.line("[lumo] loops.json couldn't be written: " + written.error().message());
  return written;
}

// `why` is a short fixed code such as "off" or "bad_spec"; the words of the request are not sent.
void track_loop_refused(const LoopServices& services, std::string_view by, std::string_view why) {
  track_loop_action(services, "loop_refused", Json{{"why", why}, {"by", by}});
}

}  // namespace

void track_loop_action(const LoopServices& services, std::string_view action, const Json& properties) {
  // Analytics may be absent, and then nothing is tracked.
  if (services.analytics) services.analytics->track_action("chat_action", action, properties);
}

void notify_loop_change(const LoopServices& services, std::string_view folder, std::string_view sid) {
  // Without an event sink there is nobody to tell. Otherwise two messages go out: one for the list
  // of loops, and one shaped as an event of the chat itself.
  if (!services.events) return;
  services.events->broadcast("lumo://loops", Json{{"folder", folder}, {"sid", sid}}.dump());
  services.events->broadcast("lumo://session-event", Json{{"sid", sid}, {"event", {{"kind", "loop"}}}}.dump());
}

void append_loop_end(const LoopServices& services, std::string_view folder, std::string_view sid,
                     std::string_view text) {
  // The loop has ended either way; the line only tells it.
  (void)store::append_transcript_entry(services.data, folder, sid, Json{{"kind", "loop_end"}, {"text", text}});
}

// Brings a stored loop back within the limits, or gives none when it already keeps them. A loop
// with every_ms 0 gets one minute, and with now = 1,000,000 its next run is then due at 1,060,000
// at the latest. Times are only ever pulled earlier, never pushed back.
std::optional<records::Loop> loop_in_range(const records::Loop& loop, std::uint64_t now) {
  // Adds the longest span but stops at the largest value, as a damaged `created` near the limit
  // would otherwise wrap to a time long past.
  auto later = [](std::uint64_t at) {
    return at > std::numeric_limits<std::uint64_t>::max() - kLoopMaxMs ? std::numeric_limits<std::uint64_t>::max()
                                                                      : at + kLoopMaxMs;
  };
  // Comes first because the bound on next_at below uses the corrected interval.
  const std::uint64_t every_ms = std::clamp(loop.every_ms, kLoopMinMs, kLoopMaxMs);
  // Bounded from `now` as well as from `created`, so a creation time in the future can't stretch
  // the loop's life.
  const std::uint64_t ends = std::min({loop.ends, later(loop.created), later(now)});
  const std::uint64_t next_at =
      std::min(loop.next_at, now > std::numeric_limits<std::uint64_t>::max() - every_ms
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : now + every_ms);
  if (every_ms == loop.every_ms && ends == loop.ends && next_at == loop.next_at) return std::nullopt;
  records::Loop kept = loop;
  kept.every_ms = every_ms;
  kept.ends = ends;
  kept.next_at = next_at;
  return kept;
}

std::string loop_runs_text(std::uint64_t n) {
  return fmt::format("{} {}", n, n == 1 ? "run" : "runs");
}

bool loops_on(const platform::DataFolder& data) {
  return platform::read_settings(data).loops;
}

// Gives none for a word without digits in front, without a unit, with an unknown unit or with the
// number 0. "5m" gives 300,000 ms; "90s" is 90 / 60 = 1 plus 1 for the remainder, so 2 minutes or
// 120,000 ms.
std::optional<std::uint64_t> parse_loop_interval(std::string_view word) {
  std::string lower = base::ascii_lower(base::trim(word));
  std::size_t digits = 0;
  while (digits < lower.size() && lower[digits] >= '0' && lower[digits] <= '9') ++digits;
  // Both parts are required. Refusing a bare "5" is what makes parse_loop_request look at the next
  // word for the unit.
  if (digits == 0 || digits == lower.size()) return std::nullopt;
  auto number = base::parse_decimal_digits(std::string_view(lower).substr(0, digits));
  if (!number || *number == 0) return std::nullopt;
  std::string_view unit = base::trim(std::string_view(lower).substr(digits));
  for (const IntervalUnit& known : kIntervalUnits) {
    if (known.name != unit) continue;
    std::uint64_t ms = known.ms == 0 ? saturating_product(*number / 60 + (*number % 60 != 0), kMinuteMs)
                                     : saturating_product(*number, known.ms);
    // Keeps the result at the minimum or above, whatever the table holds.
    return std::max(ms, kMinuteMs);
  }
  return std::nullopt;
}

// Uses the largest unit that divides the time evenly: 172,800,000 ms is "2 days", 7,200,000 is "2
// h", and 5,400,000, an hour and a half, is "90 min". In the last case a part of a minute is
// dropped.
std::string format_loop_interval(std::uint64_t ms) {
  constexpr std::uint64_t kDay = 86'400'000, kHour = 3'600'000;
  if (ms % kDay == 0) return ms == kDay ? std::string("1 day") : fmt::format("{} days", ms / kDay);
  if (ms % kHour == 0) return fmt::format("{} h", ms / kHour);
  return fmt::format("{} min", ms / kMinuteMs);
}

std::vector<records::Loop> load_loops(const LoopServices& services) {
  auto path = loops_file_path(services.data);
  if (!path) return {};
  // A whole list reads straight off the text, as every scheduler pass reads it; any other text
  // (missing, broken, a loop that does not read) goes the long way, which sets aside, skips and
  // logs.
  auto text = platform::read_file_retry(*path, services.clock);
  // A missing file simply means no loops and isn't worth a log line. Other read errors go on to
  // the slower path.
  if (!text && text.error().kind() == base::ErrorKind::NotFound) return {};
  if (text)
    if (auto whole = records::parse_loops_json(*text)) return std::move(*whole);
  auto value = platform::read_json_file(*path, platform::JsonShape::Array, services.clock, services.log);
  // Two checks: the read may have failed, or it may have succeeded without a value.
  if (!value || !*value) return {};
  return loops_from_json(**value, services.log);
}

std::optional<records::Loop> replace_chat_loop(const LoopServices& services, const records::Loop& loop) {
  std::optional<records::Loop> replaced;
  // A failed write is logged by the change itself.
  (void)change_loops(services, [&](std::vector<records::Loop>& loops) {
    replaced = records::replace_chat_loop(loops, loop);
    return true;
  });
  return replaced;
}

// With `seen` the loop is removed only if it still equals what the caller looked at, so a loop the
// user has just replaced isn't taken away by a decision about the old one. Without `seen` whatever
// loop the chat has is removed.
std::optional<records::Loop> remove_chat_loop(const LoopServices& services, std::string_view sid,
                                              const std::optional<records::Loop>& seen) {
  std::optional<records::Loop> removed;
  auto saved = change_loops(services, [&](std::vector<records::Loop>& loops) {
    if (seen) {
      auto current =
          std::find_if(loops.begin(), loops.end(), [&](const records::Loop& loop) { return loop.sid == sid; });
      if (current == loops.end() || *current != *seen) return false;
    }
    removed = records::take_chat_loop(loops, sid);
    return removed.has_value();
  });
  // A removal that was not stored left the loop in place.
  if (!saved) return std::nullopt;
  return removed;
}

bool advance_chat_loop(const LoopServices& services, const records::Loop& seen, const records::Loop& next) {
  const LoopAdvance advance{seen, next};
  // A batch of one. front() is fine here because the result has one entry per advance.
  return advance_chat_loops(services, std::span(&advance, 1)).front();
}

// Applies several advances with one read and one write of the file. The result lines up with
// `advances` by index, and true means that this advance is stored.
std::vector<bool> advance_chat_loops(const LoopServices& services, std::span<const LoopAdvance> advances) {
  std::vector<bool> applied(advances.size(), false);
  auto saved = change_loops(services, [&](std::vector<records::Loop>& loops) {
    bool any = false;
    for (std::size_t i = 0; i < advances.size(); ++i) {
      const LoopAdvance& advance = advances[i];
      auto current = std::find_if(loops.begin(), loops.end(),
                                  [&](const records::Loop& loop) { return loop.sid == advance.seen.sid; });
      // The stored loop was stopped, replaced or changed since the caller read it. Writing `next`
      // anyway would bring a stopped loop back or undo the newer one, so this entry stays false
      // and the rest go on.
      if (current == loops.end() || *current != advance.seen) continue;
      // The list changes as the batch goes, so a second advance for the same chat is compared with
      // what the first one left.
      records::replace_chat_loop(loops, advance.next);
      applied[i] = any = true;
    }
    return any;
  });
  // All advances share one write; if it failed, none of them took effect.
  if (!saved) std::fill(applied.begin(), applied.end(), false);
  return applied;
}

// Checks the setting, the chat and the request in that order, and each refusal is tracked with its
// reason before the error goes back. The loop is saved before anything is told about it, and the
// text returned confirms it to whoever asked.
Result<std::string> start_loop(const LoopServices& services, std::string_view folder, std::string_view sid,
                               std::string_view request_text, std::string_view by) {
  auto refuse = [&](std::string_view why, std::string text) -> Result<std::string> {
    track_loop_refused(services, by, why);
    return Error(std::move(text));
  };
  if (!loops_on(services.data)) return refuse("off", std::string(kLoopsOff));
  if (!store::load_session(services.data, folder, sid)) return refuse("no_chat", std::string(kNoLoopChat));
  auto spec = parse_loop_request(request_text);
  if (!spec) return refuse("bad_spec", spec.error().message());

  const std::uint64_t now = services.clock.now_unix_ms();
  const bool by_agent = by == "agent";
  records::Loop loop;
  loop.folder = std::string(folder);
  loop.sid = std::string(sid);
  loop.prompt = spec->prompt;
  loop.every_ms = spec->every_ms;
  loop.times = spec->times;
  loop.created = now;
  loop.ends = now + kLoopMaxMs;
  // An agent's loop waits one interval, while anybody else's is due at once. With "5m" an agent's
  // first run comes at now + 300,000 ms.
  loop.next_at = by_agent ? now + spec->every_ms : now;
  loop.by = std::string(by);

  const std::string interval = format_loop_interval(loop.every_ms);
  std::string first_run =
      by_agent ? fmt::format("The first run is in {}.", interval) : std::string("The first run is now.");
  std::string end_text = loop.times
                             ? fmt::format("It ends after {}, or in 7 days at the latest.", loop_runs_text(*loop.times))
                             : std::string("It ends when the user stops it, or in 7 days.");
  std::string confirmation =
      fmt::format("Loop started in this chat: every {} — “{}”. {} {}", interval, loop.prompt, first_run, end_text);

  // Set inside the callback and meaningful only once the save has succeeded, which is why it is
  // used after the check.
  bool replaced = false;
  auto saved = change_loops(services, [&](std::vector<records::Loop>& loops) {
    replaced = records::replace_chat_loop(loops, loop).has_value();
    return true;
  });
  // A loop that was not stored would never run: the caller hears so instead of a confirmation.
  if (!saved) return saved.error().with_context("The loop couldn't be saved");
  // Goes into the transcript ahead of the new loop's line, so the chat shows the old loop ending
  // before the new one begins.
  if (replaced) append_loop_end(services, folder, sid, "The loop before it stopped — one loop per chat.");
  std::string repeat = loop.times ? fmt::format("Repeats every {}, {} times: “{}”.", interval, *loop.times, loop.prompt)
                                  : fmt::format("Repeats every {}: “{}”.", interval, loop.prompt);
  // The loop goes on either way; the line only tells it.
  (void)store::append_transcript_entry(services.data, folder, sid,
                                       Json{{"kind", "loop"}, {"text", repeat}, {"ends", loop.ends}, {"by", by}});
  track_loop_action(services, "loop_start",
                    Json{{"by", by},
                         {"every_min", loop.every_ms / kMinuteMs},
                         {"times", loop.times ? Json(*loop.times) : Json(nullptr)}});
  notify_loop_change(services, folder, sid);
  if (replaced) confirmation += " (It replaced the chat's earlier loop.)";
  return confirmation;
}

// Gives false, and tells nobody, when the chat had no loop or the removal failed. The run count
// comes from the removed record, as the list no longer has it.
bool stop_loop(const LoopServices& services, std::string_view folder, std::string_view sid, std::string_view by) {
  // A loop whose removal was not stored still runs: it was not stopped.
  std::optional<records::Loop> removed = remove_chat_loop(services, sid);
  if (!removed) return false;
  append_loop_end(services, folder, sid, fmt::format("Loop stopped after {}.", loop_runs_text(removed->runs)));
  track_loop_action(services, "loop_stop", Json{{"by", by}, {"runs", removed->runs}});
  notify_loop_change(services, folder, sid);
  return true;
}

// Answers an agent's request to start or stop the chat's loop. Any other action, or none at all,
// describes the current loop. Failures come back as an "error" text in the JSON.
Json handle_loop_request(const LoopServices& services, std::string_view folder, std::optional<std::string_view> sid,
                         const Json& request) {
  if (!sid) return Json{{"error", "no chat"}};
  const std::string* action = base::string_member(request, "action");
  if (action && *action == "start") {
    const std::string* every = base::string_member(request, "every");
    const std::string* prompt = base::string_member(request, "prompt");
    // The fields are put together into the text a user would type, so both go through the same
    // parser and limits: every "10m", times 3 and prompt "check the deploy" become "10m x3 check
    // the deploy".
    std::string text = every ? *every : std::string();
    if (auto times = base::unsigned_member(request, "times")) text += fmt::format(" x{}", *times);
    text += " " + (prompt ? *prompt : std::string());
    auto started = start_loop(services, folder, *sid, text, "agent");
    if (!started) return Json{{"error", started.error().message()}};
    return Json{{"ok", true}, {"text", *started}};
  }
  if (action && *action == "stop") {
    bool stopped = stop_loop(services, folder, *sid, "agent");
    // Having no loop to stop isn't an error: "ok" is still true and the text says which it was.
    return Json{{"ok", true}, {"text", stopped ? "Loop stopped." : kNoLoop}};
  }
  const std::uint64_t now = services.clock.now_unix_ms();
  for (const records::Loop& loop : load_loops(services)) {
    if (loop.sid != *sid) continue;
    Json described = Json::object();
    described["every"] = format_loop_interval(loop.every_ms);
    described["prompt"] = loop.prompt;
    described["runs"] = loop.runs;
    described["times"] = loop.times ? Json(*loop.times) : Json(nullptr);
    // The comparison guards the unsigned subtraction, which would wrap to a huge number for a run
    // that is already due. Whole seconds and whole hours are given, rounded down: 90,500 ms left
    // gives 90, and an hour and a half until the end gives 1.
    described["next_in_s"] = loop.next_at > now ? (loop.next_at - now) / 1000 : 0;
    described["ends_in_h"] = loop.ends > now ? (loop.ends - now) / 3'600'000 : 0;
    return Json{{"loop", std::move(described)}};
  }
  return Json{{"loop", nullptr}, {"text", kNoLoop}};
}

}  // namespace lumo::chains
