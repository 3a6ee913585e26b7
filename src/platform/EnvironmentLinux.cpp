/*
 * Reads go through EnvVars, while removal calls unsetenv directly.
 */
#include "platform/Environment.h"

#include "platform/EnvVars.h"

#include <cstdlib>

namespace lumo::platform {

std::optional<std::string> env_value(std::string_view name) {
  return EnvVars::process().get(name);
}

std::optional<std::string> take_env_value(std::string_view name) {
  std::optional<std::string> value = env_value(name);
  // The value is already a copy, so it outlives the removal.
  if (value) ::unsetenv(std::string(name).c_str());
  return value;
}

bool has_display() {
  // A variable set to empty text counts as unset.
  return !env_value("DISPLAY").value_or("").empty() || !env_value("WAYLAND_DISPLAY").value_or("").empty();
}

}  // namespace lumo::platform
