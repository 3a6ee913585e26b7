// The process's environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

// The variable's bytes as they are (not checked for UTF-8); nullopt when it is not set.
std::optional<std::string> env_value(std::string_view name);

}  // namespace lumo::platform
