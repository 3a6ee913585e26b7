/*
 * Turns four separate boolean settings into answers about the voice mode. Each question first
 * copies the flags into one Modes value, so an answer that combines several of them rests on a
 * single reading of the settings. The overloads that take a data folder or JSON convert it to
 * Settings first.
 */
#include "backend/VoiceModes.h"

#include "platform/DataFolder.h"
#include "platform/Settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::backend {

namespace {

// voice_mode_keys returns its keys in this order.
constexpr std::array<std::string_view, 4> kVoiceModeKeys = {"voice_router", "voice_super", "voice_super_plus",
                                                            "voice_mega"};

// The four modes as one reading of the settings holds them.
struct Modes {
  bool router = false;
  bool super = false;
  bool super_plus = false;
  bool mega = false;
};

Modes modes_of(const platform::Settings& settings) {
  return Modes{.router = settings.voice_router,
               .super = settings.voice_super,
               .super_plus = settings.voice_super_plus,
               .mega = settings.voice_mega};
}

Modes modes_of(const platform::DataFolder& data) { return modes_of(platform::read_settings(data)); }

}  // namespace

bool voice_super_plus_on(const platform::DataFolder& data) {
  return modes_of(data).super_plus;
}

bool voice_super_on(const platform::DataFolder& data) { return voice_super_on(platform::read_settings(data)); }

bool voice_super_on(const platform::Settings& settings) {
  const Modes modes = modes_of(settings);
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
  // Without the lookup, saving an unrelated key would list all four modes to turn off. Turning on
  // "voice_super" gives "voice_router", "voice_super_plus" and "voice_mega".
  if (!turning_on || std::ranges::find(kVoiceModeKeys, key) == kVoiceModeKeys.end()) return others;
  for (std::string_view other : kVoiceModeKeys)
    if (other != key) others.emplace_back(other);
  return others;
}

std::string voice_mode_name(const nlohmann::ordered_json& config) {
  return voice_mode_name(platform::settings_from(config));
}

std::string voice_mode_name(const platform::Settings& settings) {
  const Modes modes = modes_of(settings);
  // The flags are independent in the settings, so several can be on at once; the order of these
  // tests decides. With router and mega both on, the name is "mega".
  if (modes.mega) return "mega";
  if (modes.super_plus) return "super_plus";
  if (modes.super) return "super";
  if (modes.router) return "router";
  return "session";
}

std::string voice_mode_name(const platform::DataFolder& data) {
  return voice_mode_name(platform::read_settings(data));
}

}  // namespace lumo::backend
