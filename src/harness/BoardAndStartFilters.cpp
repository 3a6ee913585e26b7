/*
 * Decides from a chat's record and a set of ids whether the board shows it.
 */
#include "harness/BoardAndStartFilters.h"

namespace lumo::harness {

bool board_entry_kept(const std::set<std::string>& left_out, const BoardEntry& entry) {
  if (!entry.last_sent || entry.archived || entry.hidden_and_imported) return false;
  return !left_out.contains(entry.id);
}

}  // namespace lumo::harness
