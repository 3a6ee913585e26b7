#include "backend/VoiceModes.h"

#include "platform/DataFolder.h"

#include <array>

namespace lumo::backend {

namespace {

constexpr std::array<std::string_view, 4> kVoiceModeKeys = {"voice_router", "voice_super", "voice_super_plus",
                                                            "voice_mega"};

bool mode_on(const platform::DataFolder& data, std::string_view key) {
  return platform::setting_bool(data, key, false);
}

}  // namespace

bool voice_super_plus_on(const platform::DataFolder& data) {
  return mode_on(data, "voice_super_plus");
}

bool voice_super_on(const platform::DataFolder& data) {
  return mode_on(data, "voice_super") || voice_super_plus_on(data);
}

bool voice_mega_on(const platform::DataFolder& data) {
  return mode_on(data, "voice_mega");
}

bool cross_chat_voice_on(const platform::DataFolder& data) {
  for (std::string_view key : kVoiceModeKeys)
    if (mode_on(data, key)) return true;
  return false;
}

std::vector<std::string> voice_mode_keys(std::string_view key, bool turning_on) {
  std::vector<std::string> others;
  if (!turning_on || std::ranges::find(kVoiceModeKeys, key) == kVoiceModeKeys.end()) return others;
  for (std::string_view other : kVoiceModeKeys)
    if (other != key) others.emplace_back(other);
  return others;
}

std::string voice_mode_name(const platform::DataFolder& data) {
  if (voice_mega_on(data)) return "mega";
  if (voice_super_plus_on(data)) return "super_plus";
  if (mode_on(data, "voice_super")) return "super";
  if (mode_on(data, "voice_router")) return "router";
  return "session";
}

}  // namespace lumo::backend
