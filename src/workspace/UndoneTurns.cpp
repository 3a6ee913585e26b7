/*
 * Replays a chat's transcript entries in order, pushing on an undo and erasing on a redo, so what
 * remains is the turns still undone; the earliest start time is then picked from that remainder.
 */
#include "workspace/UndoneTurns.h"

#include "base/JsonTree.h"

#include <nlohmann/json.hpp>

namespace lumo::workspace {

std::vector<UndoneTurn> undone_turns(const std::vector<nlohmann::ordered_json>& entries) {
  std::vector<UndoneTurn> undone;
  for (const auto& entry : entries) {
    const std::string* kind = base::string_member(entry, "kind");
    if (!kind) continue;
    if (*kind == "undo") {
      const std::string* redo = base::string_member(entry, "redo");
      undone.push_back(UndoneTurn{redo ? *redo : std::string(), base::unsigned_member(entry, "n").value_or(0),
                                  base::unsigned_member(entry, "since").value_or(0),
                                  base::unsigned_member(entry, "ts").value_or(0)});
    } else if (*kind == "redo") {
      const std::uint64_t n = base::unsigned_member(entry, "n").value_or(0);
      for (auto it = undone.rbegin(); it != undone.rend(); ++it) {
        if (it->n != n) continue;
        // `base()` of a reverse iterator points one past its element, so the step to `next` gives
        // the forward iterator to this very undo. With undos of 5 and then 4, a redo of 4 leaves
        // 5.
        undone.erase(std::next(it).base());
        break;
      }
    }
  }
  return undone;
}

std::optional<std::uint64_t> undone_since(const std::vector<nlohmann::ordered_json>& entries) {
  std::optional<std::uint64_t> since;
  for (const UndoneTurn& turn : undone_turns(entries))
    if (!since || turn.since < *since) since = turn.since;
  return since;
}

}  // namespace lumo::workspace
