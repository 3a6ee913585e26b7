// The turns of a chat that were undone and not redone since, read from the "undo" and "redo"
// entries of its transcript: undo entries push a turn, a redo entry takes back the latest undo of
// its turn, so undo and redo work as a stack.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::workspace {

// One undone turn, from its "undo" entry (missing or mistyped members read as empty or 0).
struct UndoneTurn {
  std::string redo;         // the commit of the files as they were just before the undo
  std::uint64_t n = 0;      // the turn's checkpoint number
  std::uint64_t since = 0;  // when the undone turn started (Unix ms)
  std::uint64_t ts = 0;     // when the undo was recorded
  bool operator==(const UndoneTurn&) const = default;
};

// The undone turns still waiting for a redo, oldest first.
std::vector<UndoneTurn> undone_turns(const std::vector<nlohmann::ordered_json>& entries);
// When the earliest of them began: the entries from then on are no longer the chat's, and its
// next turn cuts them. None when no turn waits for a redo.
std::optional<std::uint64_t> undone_since(const std::vector<nlohmann::ordered_json>& entries);

}  // namespace lumo::workspace
