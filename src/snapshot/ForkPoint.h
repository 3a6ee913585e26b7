// Where a chat is forked: after one of the agent's replies or before one of the user's messages.
// The point is resolved against the chat's transcript and checkpoints into the checkpoint whose
// files the new chat starts from and the time at which the agent's own session is cut; the
// sentence the new chat shows about where it came from is made here too.
#pragma once

#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::snapshot {

// A checkpoint as the fork sees it: its number and the time its turn began.
struct CheckpointPair {
  std::uint64_t n = 0;
  std::uint64_t ts = 0;

  bool operator==(const CheckpointPair&) const = default;
};

// The user's message a fork went back before: its text and attached paths.
struct ForkMessage {
  std::string text;
  std::vector<std::string> attachments;

  bool operator==(const ForkMessage&) const = default;
};

struct ForkPoint {
  // WholeChat: the point lies after the last turn, so the chat is taken as it is now.
  enum class Kind { WholeChat, AtCheckpoint };
  Kind kind = Kind::WholeChat;
  std::uint64_t checkpoint = 0;        // with AtCheckpoint: the checkpoint's "n"
  std::optional<ForkMessage> message;  // before a message: that message
  std::optional<std::uint64_t> cut;    // the start of the first turn left out; none for WholeChat

  bool operator==(const ForkPoint&) const = default;
};

// The (n, ts) of each checkpoint record that has both as unsigned integers, in file order.
std::vector<CheckpointPair> checkpoint_pairs(const std::vector<nlohmann::ordered_json>& records);

// A request that opens a turn: a "user" entry the voice did not relay ("said" not true), or a
// "voice_turn".
bool is_turn_start(const nlohmann::ordered_json& entry);

// The smallest "ts" after `time` among the turn-opening entries; none when there is none.
std::optional<std::uint64_t> earliest_turn_start_after(const std::vector<nlohmann::ordered_json>& entries,
                                                       std::uint64_t time);

// The "n" of the first checkpoint whose turn began at `start`, or none.
std::optional<std::uint64_t> checkpoint_for_turn(const std::vector<nlohmann::ordered_json>& entries,
                                                 const std::vector<CheckpointPair>& checkpoints,
                                                 std::uint64_t start);

// The fork point after the agent reply (`after`) or before the user message whose "ts" is `at`.
// Errors: "That reply isn't in this chat any more", "Lumo has no snapshot of the files after that
// reply", "That message isn't in this chat any more", "Lumo has no snapshot of the files before
// that message".
Result<ForkPoint> resolve_fork_point(const std::vector<nlohmann::ordered_json>& entries,
                                     const std::vector<CheckpointPair>& checkpoints, bool after, std::uint64_t at);

// "Forked from “<title>” after this reply — Claude Code remembers the conversation up to here."
// and its other forms.
std::string describe_fork_point(std::string_view title, bool after, std::string_view agent, bool remembers);

}  // namespace lumo::snapshot
