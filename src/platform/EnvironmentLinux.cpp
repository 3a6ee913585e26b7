#include "platform/Environment.h"

#include "platform/EnvVars.h"

namespace lumo::platform {

std::optional<std::string> env_value(std::string_view name) {
  return EnvVars::process().get(name);
}

}  // namespace lumo::platform
