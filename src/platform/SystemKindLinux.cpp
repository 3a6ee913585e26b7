#include "platform/SystemKind.h"

namespace lumo::platform {

std::string_view system_kind() {
  return "linux";
}

std::string_view system_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::string_view bin_name() {
  return "the Trash";
}

std::string_view this_computer() {
  return "this computer";
}

}  // namespace lumo::platform
