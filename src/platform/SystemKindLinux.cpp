/*
 * Each answer is a string literal, so the returned views stay valid for the whole run; the
 * processor's name is chosen at compile time from the compiler's target macros, not asked of the
 * machine.
 */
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

std::string_view logo_key_name() {
  return "Super";
}

std::string_view logo_key_alone() {
  return "The Super key alone opens the desktop's overview or menu.";
}

std::string_view logo_key_keeper() {
  return "The desktop";
}

std::string_view gh_install_command() {
  return "sudo apt install gh";
}

}  // namespace lumo::platform
