#include "platform/SystemKind.h"

namespace lumo::platform {

std::string_view system_kind() {
  return "linux";
}

std::string_view bin_name() {
  return "the Trash";
}

}  // namespace lumo::platform
