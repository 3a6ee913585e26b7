// Whether the microphone may be used, and the microphone's permission status the settings window
// shows. Nothing here keeps a list of refusals: the microphone counts as allowed unless the sound
// server refuses to open it.
#pragma once

#include "platform/AudioDevices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice {

// Who blocks the microphone: the whole device (0), this user (1), desktop programs (2), or nobody.
inline constexpr std::uint8_t kMicBlockedForDevice = 0;
inline constexpr std::uint8_t kMicBlockedForUser = 1;
inline constexpr std::uint8_t kMicBlockedForDesktopApps = 2;
inline constexpr std::uint8_t kMicNotBlocked = 255;

// Asks the sound server for the default microphone (a paused stream, closed at once): refused
// access blocks it for this user; anything else, no microphone or no server included, is no block.
std::uint8_t microphone_privacy_allowed(platform::AudioSystem& audio);

// The answer of `permission_status`.
struct PermissionStatus {
  bool applies = false;
  bool granted = true;
  std::optional<std::string> blocked_by;  // "device", "user", "desktop_apps"
  std::optional<bool> device;             // a default microphone exists
  std::optional<std::uint32_t> devices;   // how many microphones are listed
  std::optional<std::string> open_error;

  bool operator==(const PermissionStatus&) const = default;
};

// The status of the permission `kind`: only "microphone" is checked; any other kind applies not
// and is granted. `last_open_error` is why the microphone last failed to open, when it did.
PermissionStatus microphone_permission_status(platform::AudioSystem& audio, std::string_view kind,
                                              const std::optional<std::string>& last_open_error);

// {"applies", "granted", "blocked_by", "device", "devices", "open_error"}, nulls for what is none.
std::string write_permission_status_json(const PermissionStatus& status);

}  // namespace lumo::voice
