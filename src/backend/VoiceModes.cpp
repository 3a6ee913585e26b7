#include "backend/VoiceModes.h"

#include "platform/DataFolder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::backend {

namespace {

constexpr std::array<std::string_view, 4> kVoiceModeKeys = {"voice_router", "voice_super", "voice_super_plus",
                                                            "voice_mega"};

// The four modes as one reading of the settings holds them.
struct Modes {
  bool router = false;
  bool super = false;
  bool super_plus = false;
  bool mega = false;
};

Modes modes_of(const nlohmann::ordered_json& config) {
  return Modes{.router = platform::config_bool(config, "voice_router", false),
               .super = platform::config_bool(config, "voice_super", false),
               .super_plus = platform::config_bool(config, "voice_super_plus", false),
               .mega = platform::config_bool(config, "voice_mega", false)};
}

Modes modes_of(const platform::DataFolder& data) { return modes_of(data.read_config()); }

}  // namespace

bool voice_super_plus_on(const platform::DataFolder& data) {
  return modes_of(data).super_plus;
}

bool voice_super_on(const platform::DataFolder& data) {
  const Modes modes = modes_of(data);
  return modes.super || modes.super_plus;
}

bool voice_mega_on(const platform::DataFolder& data) {
  return modes_of(data).mega;
}

bool cross_chat_voice_on(const platform::DataFolder& data) {
  const Modes modes = modes_of(data);
  return modes.router || modes.super || modes.super_plus || modes.mega;
}

std::vector<std::string> voice_mode_keys(std::string_view key, bool turning_on) {
  std::vector<std::string> others;
  if (!turning_on || std::ranges::find(kVoiceModeKeys, key) == kVoiceModeKeys.end()) return others;
  for (std::string_view other : kVoiceModeKeys)
    if (other != key) others.emplace_back(other);
  return others;
}

std::string voice_mode_name(const nlohmann::ordered_json& config) {
  const Modes modes = modes_of(config);
  if (modes.mega) return "mega";
  if (modes.super_plus) return "super_plus";
  if (modes.super) return "super";
  if (modes.router) return "router";
  return "session";
}

std::string voice_mode_name(const platform::DataFolder& data) {
  return voice_mode_name(data.read_config());
}

}  // namespace lumo::backend
