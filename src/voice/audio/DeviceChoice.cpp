/*
 * Turns a device name into an audio device, and a device back into a name that can be shown. Both
 * directions share find_device, which tries the given name first and otherwise asks for the
 * default device, so an outdated name still leads to a device where one exists. The chosen_
 * functions run that same search and keep only the name, so the name shown follows the same rules
 * as the device picked.
 */
#include "voice/audio/DeviceChoice.h"

#include "platform/DataFolder.h"
#include "platform/Settings.h"

namespace lumo::voice::audio {

namespace {

std::optional<platform::AudioDevice> find_device(platform::AudioSystem& audio, platform::AudioDirection direction,
                                                 const std::optional<std::string>& name) {
  if (name && !name->empty()) {
    // A listing that fails falls through to the default device, as a name that matches nothing.
    if (auto devices = audio.devices(direction)) {
      // The first match is moved out of the listing, which is dropped at the end of this block
      // anyway.
      for (platform::AudioDevice& device : *devices)
        if (device.direction == direction && audio_device_name_is(device, *name)) return std::move(device);
    }
  }
  return audio.default_device(direction);
}

}  // namespace

std::optional<std::string> output_device_setting(const platform::DataFolder& data) {
  return platform::read_settings(data).output_device;
}

std::optional<platform::AudioDevice> find_input_device(platform::AudioSystem& audio,
                                                       const std::optional<std::string>& name) {
  return find_device(audio, platform::AudioDirection::Capture, name);
}

std::optional<platform::AudioDevice> find_output_device(platform::AudioSystem& audio,
                                                        const std::optional<std::string>& name) {
  return find_device(audio, platform::AudioDirection::Playback, name);
}

bool audio_device_name_is(const platform::AudioDevice& device, std::string_view name) {
  // An empty field never counts as a match, so an empty name finds nothing here either.
  return (!device.name.empty() && device.name == name) || (!device.description.empty() && device.description == name);
}

std::optional<std::string> device_display_name(const platform::AudioDevice& device) {
  if (!device.name.empty()) return device.name;
  if (!device.description.empty()) return device.description;
  return std::nullopt;
}

std::optional<std::string> chosen_input_device(platform::AudioSystem& audio, const std::optional<std::string>& name) {
  // None has two causes here: no device was found, or the device has neither a name nor a
  // description.
  auto device = find_input_device(audio, name);
  return device ? device_display_name(*device) : std::nullopt;
}

std::optional<std::string> chosen_output_device(platform::AudioSystem& audio, const platform::DataFolder& data) {
  auto device = find_output_device(audio, output_device_setting(data));
  return device ? device_display_name(*device) : std::nullopt;
}

}  // namespace lumo::voice::audio
