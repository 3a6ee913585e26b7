/*
 * Turns a chosen moment of a chat into the checkpoint to start the files from and the time to cut
 * the conversation at. Transcript entries and checkpoints are tied together by time alone:
 * turn_start_of works out which turn a checkpoint belongs to, and checkpoint_for_turn uses that to
 * search in the other direction. resolve_fork_point builds on both, and after a reply it also
 * considers turns that were undone. The functions work on the entries passed to them and keep no
 * state.
 */
#include "snapshot/ForkPoint.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "workspace/UndoneTurns.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::snapshot {

using Json = nlohmann::ordered_json;

namespace {

// Entries that a checkpoint's turn may have ahead of its request without them belonging to it.
bool is_bookkeeping_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 6> kinds = {"agent_pick", "checkpoint", "handoff",
                                                            "session",    "setup",      "usage"};
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A missing `said`, or one that isn't a boolean, counts as false, so such a "user" entry does open
// a turn.
bool said_flag(const Json& entry) {
  const Json* said = base::find_member(entry, "said");
  return said && said->is_boolean() && said->get<bool>();
}

// Whether the entry's time is `at`: an entry without one matches only 0.
bool entry_at(const Json& entry, std::uint64_t at) {
  const std::optional<std::uint64_t> ts = base::unsigned_member(entry, "ts");
  return ts ? *ts == at : at == 0;
}

// When the checkpoint's turn began, read from the transcript; none when it matches no turn.
std::optional<std::uint64_t> turn_start_of(const std::vector<Json>& entries, std::uint64_t time) {
  // First the request just before the checkpoint: walking back from the end, later entries and
  // bookkeeping are passed over, and the first entry left decides. With a user entry at 100, a
  // setup at 105 and a checkpoint at 110, the turn began at 100.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::optional<std::uint64_t> ts = base::unsigned_member(*it, "ts");
    if (ts && *ts > time) continue;
    const std::string* kind = base::string_member(*it, "kind");
    if (kind && is_bookkeeping_kind(*kind)) continue;
    if (is_turn_start(*it)) return ts.value_or(0);
    // Something else, such as an agent's reply, came last before the checkpoint, so the request
    // must follow it.
    break;
  }
  // Second try, the earliest request at or after the checkpoint: with a reply at 105, a checkpoint
  // at 110 and a user entry at 120, the turn began at 120.
  std::optional<std::uint64_t> start;
  for (const Json& entry : entries) {
    if (!is_turn_start(entry)) continue;
    std::optional<std::uint64_t> ts = base::unsigned_member(entry, "ts");
    if (!ts) {
      // A request without a time counts as time 0, so it can only match a checkpoint at 0.
      if (time != 0) continue;
      ts = 0;
    }
    if (*ts >= time && (!start || *ts < *start)) start = ts;
  }
  return start;
}

}  // namespace

std::vector<CheckpointPair> checkpoint_pairs(const std::vector<Json>& records) {
  std::vector<CheckpointPair> pairs;
  for (const Json& record : records) {
    auto n = base::unsigned_member(record, "n");
    auto ts = base::unsigned_member(record, "ts");
    if (n && ts) pairs.push_back({*n, *ts});
  }
  return pairs;
}

bool is_turn_start(const Json& entry) {
  const std::string* kind = base::string_member(entry, "kind");
  if (!kind) return false;
  return (*kind == "user" && !said_flag(entry)) || *kind == "voice_turn";
}

// Looks at all entries and keeps the smallest time, so it doesn't depend on their order. A request
// at exactly `time` is not after it, and one without a time is ignored.
std::optional<std::uint64_t> earliest_turn_start_after(const std::vector<Json>& entries, std::uint64_t time) {
  std::optional<std::uint64_t> earliest;
  for (const Json& entry : entries) {
    if (!is_turn_start(entry)) continue;
    auto ts = base::unsigned_member(entry, "ts");
    if (ts && *ts > time && (!earliest || *ts < *earliest)) earliest = ts;
  }
  return earliest;
}

std::optional<std::uint64_t> checkpoint_for_turn(const std::vector<Json>& entries,
                                                 const std::vector<CheckpointPair>& checkpoints,
                                                 std::uint64_t start) {
  // A checkpoint that matches no turn yields none, which never equals `start`. Each checkpoint
  // scans the transcript anew, and the first match in the order given wins.
  for (const CheckpointPair& checkpoint : checkpoints)
    if (turn_start_of(entries, checkpoint.ts) == start) return checkpoint.n;
  return std::nullopt;
}

Result<ForkPoint> resolve_fork_point(const std::vector<Json>& entries, const std::vector<CheckpointPair>& checkpoints,
                                     bool after, std::uint64_t at) {
  ForkPoint point;
  if (after) {
    // Replies the voice relayed are no fork points, just as relayed user entries open no turn.
    const bool found = std::any_of(entries.begin(), entries.end(), [&](const Json& entry) {
      const std::string* kind = base::string_member(entry, "kind");
      return kind && *kind == "agent" && !said_flag(entry) && entry_at(entry, at);
    });
    if (!found) return Error("That reply isn't in this chat any more");
    std::optional<std::uint64_t> next = earliest_turn_start_after(entries, at);
    std::optional<std::uint64_t> n;
    // A turn undone and not redone is no longer the chat's, also one that no request opened (a
    // loop's run, a chain's step): its undo tells where it began and its checkpoint.
    for (const workspace::UndoneTurn& undone : workspace::undone_turns(entries))
      if (undone.since > at && (!next || undone.since < *next)) {
        // The earliest start after the reply wins. With a reply at 200, a request at 300 and a
        // turn undone since 250 whose checkpoint 4 still exists, the fork uses checkpoint 4 and
        // cuts at 250.
        next = undone.since;
        const bool kept =
            std::any_of(checkpoints.begin(), checkpoints.end(),
                        [&](const CheckpointPair& checkpoint) { return checkpoint.n == undone.n; });
        // Resets `n` when this undone turn's checkpoint is gone, so the number of a later turn
        // seen before it isn't kept; the lookup by start time below then gets its chance.
        n = kept ? std::optional<std::uint64_t>(undone.n) : std::nullopt;
      }
    // Nothing follows the reply, so the untouched default goes back: WholeChat, without checkpoint
    // or cut.
    if (!next) return point;
    if (!n) n = checkpoint_for_turn(entries, checkpoints, *next);
    if (!n) return Error("Lumo has no snapshot of the files after that reply");
    point.kind = ForkPoint::Kind::AtCheckpoint;
    point.checkpoint = *n;
    point.cut = next;
    return point;
  }
  auto message = std::find_if(entries.begin(), entries.end(),
                              [&](const Json& entry) { return is_turn_start(entry) && entry_at(entry, at); });
  if (message == entries.end()) return Error("That message isn't in this chat any more");
  // The message opens its turn, so `at` is also the turn's start; for a message without a time
  // both are 0.
  const std::optional<std::uint64_t> n = checkpoint_for_turn(entries, checkpoints, at);
  if (!n) return Error("Lumo has no snapshot of the files before that message");
  point.kind = ForkPoint::Kind::AtCheckpoint;
  point.checkpoint = *n;
  const std::string* text = base::string_member(*message, "text");
  const Json* attachments = base::find_member(*message, "attachments");
  point.message = ForkMessage{text ? *text : std::string(),
                              attachments ? base::json_array_strings(*attachments) : std::vector<std::string>()};
  // The message itself is the first thing left out; its text and attachments survive in
  // `point.message`.
  point.cut = at;
  return point;
}

// `remembers` picks between an agent that keeps its own memory of the conversation and one that is
// handed it as text; the title is trimmed so that stray spaces don't end up inside the quotes.
std::string describe_fork_point(std::string_view title, bool after, std::string_view agent, bool remembers) {
  const std::string memory = remembers
                                 ? fmt::format("{} remembers the conversation up to here", agent)
                                 : fmt::format("{} starts fresh with the conversation up to here as text", agent);
  return fmt::format("Forked from “{}” {} — {}.", base::trim(title), after ? "after this reply" : "before your message",
                     memory);
}

}  // namespace lumo::snapshot
