/*
 * Turns the stored hotkey settings into accelerator texts, registers them and maps a pressed
 * shortcut back to its settings key. One constant table drives it: hotkey_settings pairs each row
 * with its stored or default text, register_hotkeys fetches those pairs afresh before taking the
 * shortcuts, and match_global_shortcut works on a list of pairs its caller passes in.
 */
#include "turn/HotkeySettings.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "platform/DataFolder.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Settings.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace lumo::turn {

namespace {

struct HotkeyDefault {
  std::string_view key;
  std::string_view accelerator;
  // A pointer to the Settings member, so that one loop can read a different field for each row.
  std::optional<std::string> platform::Settings::*setting;
};

constexpr std::array<HotkeyDefault, 4> kHotkeyDefaults{{
    {"screenshot_hotkey", "CmdOrCtrl+Alt+Shift+9", &platform::Settings::screenshot_hotkey},
    {"next_session_hotkey", "CmdOrCtrl+Alt+Shift+]", &platform::Settings::next_session_hotkey},
    {"prev_session_hotkey", "CmdOrCtrl+Alt+Shift+[", &platform::Settings::prev_session_hotkey},
    {"progress_hotkey", "CmdOrCtrl+Alt+Shift+T", &platform::Settings::progress_hotkey},
}};

}  // namespace

std::vector<std::pair<std::string, std::string>> hotkey_settings(const platform::DataFolder& data) {
  const platform::Settings settings = platform::read_settings(data);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const HotkeyDefault& hotkey : kHotkeyDefaults)
    pairs.emplace_back(std::string(hotkey.key), (settings.*hotkey.setting).value_or(std::string(hotkey.accelerator)));
  return pairs;
}

std::vector<std::pair<std::string, std::string>> register_hotkeys(const platform::DataFolder& data,
                                                                  platform::GlobalHotkeys& hotkeys, base::Logger& log) {
  hotkeys.unregister_all();
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& [key, text] : hotkey_settings(data)) {
    auto accelerator = platform::parse_accelerator(text);
    // A text that does not parse becomes a failed Result here, so parse and registration errors
    // share the log line and the failure entry below.
    Result<void> taken = accelerator ? hotkeys.register_shortcut(*accelerator) : Result<void>(Error(accelerator.error()));
    if (taken) continue;
    log.line(fmt::format("[lumo] register {} '{}': {}", key, text, taken.error().message()));
    failures.emplace_back(key, taken.error().message());
  }
  return failures;
}

std::optional<std::string> match_global_shortcut(const std::vector<std::pair<std::string, std::string>>& settings,
                                                 const platform::Accelerator& pressed) {
  for (const auto& [key, text] : settings) {
    auto accelerator = platform::parse_accelerator(text);
    // Compares parsed accelerators, not texts, so two spellings that parse to equal values match.
    if (accelerator && *accelerator == pressed) return key;
  }
  return std::nullopt;
}

}  // namespace lumo::turn
