#include "helper/NamedMode.h"

namespace lumo::helper {

// FIXME: the helper tools are not part of this build yet; until they are, no program name
// selects one.
std::optional<int> run_named_mode() {
  return std::nullopt;
}

}  // namespace lumo::helper
