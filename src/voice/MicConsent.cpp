/*
 * Turns a trial opening of the default capture device into a privacy code, and that code with a
 * device count into a status that can be written as JSON. Both public checks go through one
 * helper, so they judge a refusal alike. No result is kept between calls.
 */
#include "voice/MicConsent.h"

#include <nlohmann/json.hpp>

namespace lumo::voice {

namespace {

// Any failure other than PermissionDenied, a failed config lookup included, gives kMicNotBlocked,
// so "granted" doesn't prove that the microphone works.
std::uint8_t privacy_of(platform::AudioSystem& audio, const std::optional<platform::AudioDevice>& device) {
  if (!device) return kMicNotBlocked;
  auto config = audio.default_config(*device);
  if (!config) return kMicNotBlocked;
  // The callbacks are empty because only the outcome of opening counts; the local result owns the
  // stream and releases it on return.
  auto stream = audio.open_capture(
      *device, *config, [](const platform::AudioBuffer&, const platform::StreamTime&) {},
      [](const platform::StreamError&) {});
  if (!stream && stream.error().kind() == base::ErrorKind::PermissionDenied) return kMicBlockedForUser;
  return kMicNotBlocked;
}

}  // namespace

std::uint8_t microphone_privacy_allowed(platform::AudioSystem& audio) {
  return privacy_of(audio, audio.default_device(platform::AudioDirection::Capture));
}

PermissionStatus microphone_permission_status(platform::AudioSystem& audio, std::string_view kind,
                                              const std::optional<std::string>& last_open_error) {
  PermissionStatus status;
  if (kind != "microphone") return status;
  // The default microphone is asked for once: the open check and the status both use it.
  const std::optional<platform::AudioDevice> default_mic = audio.default_device(platform::AudioDirection::Capture);
  const std::uint8_t code = privacy_of(audio, default_mic);
  status.applies = true;
  status.granted = code == kMicNotBlocked;
  if (code == kMicBlockedForDevice) status.blocked_by = "device";
  if (code == kMicBlockedForUser) status.blocked_by = "user";
  if (code == kMicBlockedForDesktopApps) status.blocked_by = "desktop_apps";
  std::uint32_t count = 0;
  // A failed listing leaves the count at 0, so `devices` becomes 0 rather than null.
  if (auto inputs = audio.devices(platform::AudioDirection::Capture))
    for (const platform::AudioDevice& device : *inputs)
      if (device.direction == platform::AudioDirection::Capture) ++count;
  status.devices = count;
  status.device = default_mic.has_value();
  status.open_error = last_open_error;
  return status;
}

std::string write_permission_status_json(const PermissionStatus& status) {
  // Tests whether a value is held, not the value itself: a `device` holding false is written as
  // false, an empty one as null.
  auto optional = [](const auto& value) { return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(); };
  return nlohmann::ordered_json{{"applies", status.applies},       {"granted", status.granted},
                                {"blocked_by", optional(status.blocked_by)}, {"device", optional(status.device)},
                                {"devices", optional(status.devices)},       {"open_error", optional(status.open_error)}}
      .dump();
}

}  // namespace lumo::voice
