#include "platform/SystemKind.h"

namespace lumo::platform {

std::string_view system_kind() {
  return "linux";
}

}  // namespace lumo::platform
