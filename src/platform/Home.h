// Where the user's home folder is, and the application's roaming folder in it.
#pragma once

#include <filesystem>
#include <optional>

namespace lumo::platform {

// The user's home folder ($HOME when set and not empty); nothing is created.
std::optional<std::filesystem::path> home_dir();

// The application's roaming folder for `home`: "<config base>/com.brellin.talkloom", the config
// base being $XDG_CONFIG_HOME when `home` is the user's own home and it is set, otherwise
// "<home>/.config". Nothing is created.
std::filesystem::path appdata_dir(const std::filesystem::path& home);

}  // namespace lumo::platform
