// Which chats the progress board keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace lumo::harness {

// What the board reads of a chat's record.
struct BoardEntry {
  std::optional<std::uint64_t> last_sent;
  std::string id;
  bool archived = false;
  bool hidden_and_imported = false;
};

// Chats never sent to, archived, or hidden imports are left out; of the rest, those in `left_out`
// (when it is not empty) too.
bool board_entry_kept(const std::set<std::string>& left_out, const BoardEntry& entry);

}  // namespace lumo::harness
