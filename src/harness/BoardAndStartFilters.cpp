#include "harness/BoardAndStartFilters.h"

#include <algorithm>

namespace lumo::harness {

bool board_entry_kept(const std::set<std::string>& left_out, const BoardEntry& entry) {
  if (!entry.last_sent || entry.archived || entry.hidden_and_imported) return false;
  return !left_out.contains(entry.id);
}

bool has_login_argument(std::span<const std::string> arguments) {
  // An argument with bytes that are not UTF-8 reads with U+FFFD in their place, which can never
  // make it "--login": comparing the bytes is the same.
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& arg) { return arg == "--login"; });
}

}  // namespace lumo::harness
