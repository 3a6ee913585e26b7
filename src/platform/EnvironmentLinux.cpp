#include "platform/Environment.h"

#include <cstdlib>

namespace lumo::platform {

std::optional<std::string> env_value(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace lumo::platform
