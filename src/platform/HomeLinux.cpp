#include "platform/Home.h"

#include <cstdlib>
#include <string_view>

namespace lumo::platform {

static std::optional<std::string_view> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string_view(value);
}

std::optional<std::filesystem::path> home_dir() {
  auto home = env_text("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home);
}

std::filesystem::path appdata_dir(const std::filesystem::path& home) {
  std::filesystem::path base = home / ".config";
  if (home_dir() == home) {
    if (auto config = env_text("XDG_CONFIG_HOME"); config && config->starts_with('/')) base = *config;
  }
  return base / "com.brellin.talkloom";
}

}  // namespace lumo::platform
