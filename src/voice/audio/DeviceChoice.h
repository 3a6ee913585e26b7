// The microphone and speaker the user picked by name: a name turned into a device of the audio
// device layer, with the system's default device when no name is given or the name no longer
// matches, and the display name of the device that would be used.
#pragma once

#include "platform/AudioDevices.h"
#include "platform/Forward.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice::audio {

// The "output_device" setting as the settings record reads it (platform::Settings).
std::optional<std::string> output_device_setting(const platform::DataFolder& data);

// The first capture device whose name is `name` (audio_device_name_is), in the layer's order; the
// default microphone when no name is given, the name is empty, listing fails or nothing matches.
// None only when there is no microphone at all.
std::optional<platform::AudioDevice> find_input_device(platform::AudioSystem& audio,
                                                       const std::optional<std::string>& name);
// The same over the playback devices, with the default speaker as the fallback.
std::optional<platform::AudioDevice> find_output_device(platform::AudioSystem& audio,
                                                        const std::optional<std::string>& name);

// Whether the device's name, or the name in its description, is exactly `name` (bytes compared
// as they are: no case folding, no trimming).
bool audio_device_name_is(const platform::AudioDevice& device, std::string_view name);

// The device's name when it has one, else its description's; none when both are empty.
std::optional<std::string> device_display_name(const platform::AudioDevice& device);

// The display name of the microphone find_input_device gives for `name`.
std::optional<std::string> chosen_input_device(platform::AudioSystem& audio, const std::optional<std::string>& name);
// The display name of the speaker the "output_device" setting chooses.
std::optional<std::string> chosen_output_device(platform::AudioSystem& audio, const platform::DataFolder& data);

}  // namespace lumo::voice::audio
