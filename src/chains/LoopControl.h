// Loops: one prompt that a chat repeats on a schedule, started and stopped by the user ("/loop")
// or by the chat's agent (its helper's loop request). The list is "loops.json" in the data
// folder; every operation reads it anew, and each change is one locked read-change-write.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "platform/Forward.h"
#include "records/Loops.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class EventSink;
}

namespace lumo::chains {

inline constexpr std::uint64_t kLoopMaxMs = 604'800'000;  // seven days
inline constexpr std::uint64_t kLoopMinMs = 60'000;       // one minute

// What the loop operations reach; the events and analytics are optional.
struct LoopServices {
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  store::EventSink* events = nullptr;
  platform::Analytics* analytics = nullptr;
};

// An interval word ("5m", "2hours", "90s") in milliseconds: whole minutes, at least one; a
// product past 64 bits gives the largest value. None for anything else.
std::optional<std::uint64_t> parse_loop_interval(std::string_view word);
// "1 day", "2 days", "36 h", "90 min".
std::string format_loop_interval(std::uint64_t ms);

// Every loop of every project; empty when the file is missing or unreadable. A loop that does
// not read is skipped with a line logged; a file that is no JSON list is set aside.
std::vector<records::Loop> load_loops(const LoopServices& services);

// The changes of "loops.json", each one locked read-change-write; none when nothing was there.
// Takes out the chat's first loop and appends `loop`; gives the loop taken out.
std::optional<records::Loop> replace_chat_loop(const LoopServices& services, const records::Loop& loop);
// Takes out the chat's first loop. With `seen` (the loop as a pass read it), only while the
// chat's loop is still that one: a loop stopped or replaced since is left as it now is.
std::optional<records::Loop> remove_chat_loop(const LoopServices& services, std::string_view sid,
                                              const std::optional<records::Loop>& seen = std::nullopt);
// Moves the chat's loop on from `seen` (as a pass read it) to `next`. False, and nothing
// changed, when the chat's loop is no longer `seen`: it was stopped or replaced since.
bool advance_chat_loop(const LoopServices& services, const records::Loop& seen, const records::Loop& next);
// A chat's loop as a pass read it, and what it moves on to.
struct LoopAdvance {
  const records::Loop& seen;
  const records::Loop& next;
};
// The same for many chats in one write: for each, whether its loop moved on (not when it was
// stopped or replaced since, or when the write failed).
std::vector<bool> advance_chat_loops(const LoopServices& services, std::span<const LoopAdvance> advances);

// The loop as Lumo would have written it: its interval brought into one minute to seven days, its
// end to at most seven days after its start and after `now`, its next run to at most one interval
// after `now`. Lumo writes only such loops; one that was edited by hand or damaged ("every_ms" 0,
// an end years away) would otherwise run a turn on every pass, or for ever, and one timed by a
// clock since set back (a day, a year) would wait that long for its next run, or end without it.
// None when the loop already is so: every pass asks it of every loop, and nearly all are.
std::optional<records::Loop> loop_in_range(const records::Loop& loop, std::uint64_t now);

// "lumo://loops" and the chat's "loop" session event, to all windows.
void notify_loop_change(const LoopServices& services, std::string_view folder, std::string_view sid);
// The chat's closing "loop_end" entry.
void append_loop_end(const LoopServices& services, std::string_view folder, std::string_view sid,
                     std::string_view text);
// A "chat_action" analytics record of a loop action.
void track_loop_action(const LoopServices& services, std::string_view action, const nlohmann::ordered_json& properties);
// Only the setting `loops` false turns loops off.
bool loops_on(const platform::DataFolder& data);
// "1 run", "2 runs".
std::string loop_runs_text(std::uint64_t n);

// Starts the chat's loop from the text after "/loop" ("5m x3 check the deploy"), replacing one
// the chat had; `by` is "you" or "agent". Gives the confirmation, or the refusal as the error.
Result<std::string> start_loop(const LoopServices& services, std::string_view folder, std::string_view sid,
                               std::string_view request_text, std::string_view by);
// Stops the chat's loop; true when it had one.
bool stop_loop(const LoopServices& services, std::string_view folder, std::string_view sid, std::string_view by);

// The answer to a helper's loop request ("action" start, stop or list, with "every", "times" and
// "prompt" for a start) for the chat the request named.
nlohmann::ordered_json handle_loop_request(const LoopServices& services, std::string_view folder,
                                           std::optional<std::string_view> sid,
                                           const nlohmann::ordered_json& request);

}  // namespace lumo::chains
