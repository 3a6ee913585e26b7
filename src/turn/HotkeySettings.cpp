#include "turn/HotkeySettings.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace lumo::turn {

namespace {

struct HotkeyDefault {
  std::string_view key;
  std::string_view accelerator;
};

constexpr std::array<HotkeyDefault, 4> kHotkeyDefaults{{
    {"screenshot_hotkey", "CmdOrCtrl+Alt+Shift+9"},
    {"next_session_hotkey", "CmdOrCtrl+Alt+Shift+]"},
    {"prev_session_hotkey", "CmdOrCtrl+Alt+Shift+["},
    {"progress_hotkey", "CmdOrCtrl+Alt+Shift+T"},
}};

}  // namespace

std::vector<std::pair<std::string, std::string>> hotkey_settings(const platform::DataFolder& data) {
  nlohmann::ordered_json config = data.read_config();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const HotkeyDefault& hotkey : kHotkeyDefaults) {
    const std::string* stored = config.is_object() ? base::string_member(config, hotkey.key) : nullptr;
    pairs.emplace_back(std::string(hotkey.key), stored ? *stored : std::string(hotkey.accelerator));
  }
  return pairs;
}

}  // namespace lumo::turn
