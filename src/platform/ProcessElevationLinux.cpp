#include "platform/ProcessElevation.h"

#include <unistd.h>

namespace lumo::platform {

bool process_is_elevated() {
  // A constant of the process, computed once under the language's one-time initialisation.
  static const bool elevated = ::geteuid() == 0;
  return elevated;
}

bool windows_can_outrank_lumo() {
  return false;
}

}  // namespace lumo::platform
