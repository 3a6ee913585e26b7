// The process's environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

// The variable's bytes as they are (not checked for UTF-8); nullopt when it is not set.
std::optional<std::string> env_value(std::string_view name);

// Removes the variable from the process environment, so that no child started later inherits it;
// its value before, nullopt when it was not set. Only before other threads read the environment.
std::optional<std::string> take_env_value(std::string_view name);

// Whether a display is there to show windows on (an X server or a Wayland compositor named in
// the environment).
bool has_display();

}  // namespace lumo::platform
