// The voice-mode settings: whether one voice serves several chats, and in which mode. Only one
// mode is on at a time; "voice_router", "voice_super" and "voice_super_plus" are retired modes
// that a start turns off, "voice_mega" is the one offered.
#pragma once

#include "platform/Forward.h"
#include "platform/Settings.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {

// Each reads the settings file afresh; a key is on only while it holds the JSON value true.
bool voice_super_plus_on(const platform::DataFolder& data);
// "voice_super" or "voice_super_plus".
bool voice_super_on(const platform::DataFolder& data);
bool voice_super_on(const platform::Settings& settings);
bool voice_mega_on(const platform::DataFolder& data);
// Any of the four modes: one voice serves several chats.
bool cross_chat_voice_on(const platform::DataFolder& data);

// The keys to turn off before `key` is saved: the other three voice-mode keys, in their fixed
// order, when `key` is a voice-mode key being turned on; none otherwise.
std::vector<std::string> voice_mode_keys(std::string_view key, bool turning_on);

// "mega", "super_plus", "super", "router" or "session" (no cross-chat mode), the first mode on in
// that order.
std::string voice_mode_name(const platform::DataFolder& data);
// The same from a reading of the settings the caller holds already.
std::string voice_mode_name(const nlohmann::ordered_json& config);
std::string voice_mode_name(const platform::Settings& settings);

}  // namespace lumo::backend
