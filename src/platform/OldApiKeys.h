// Old API key names that are removed from the settings file and the vault at every start.
#pragma once

#include "base/Log.h"

#include <array>
#include <string_view>

namespace lumo::platform {

class DataFolder;
class Vault;

inline constexpr std::array<std::string_view, 5> kOldApiKeyNames = {
    "gemini_api_key", "openrouter_api_key", "anthropic_api_key", "openai_api_key", "google_api_key"};

// Drops the old keys' values (nothing is kept elsewhere). Touches the vault only when it holds
// one of them. Failures are logged and reported; nothing is returned.
void remove_old_api_keys(const DataFolder& data, Vault& vault, base::Logger& log);

}  // namespace lumo::platform
