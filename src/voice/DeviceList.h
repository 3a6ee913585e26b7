// The microphones and speakers the settings window lists, each with a display label that tells
// same-named devices apart by their transport (or by a number when that does not help).
#pragma once

#include "base/Result.h"
#include "platform/AudioDevices.h"
#include "records/VoiceStatus.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice {

// "Built-in", "Bluetooth", "Bluetooth LE", "USB", "HDMI", "DisplayPort", "Virtual" for the
// transport words that have one; empty for any other.
std::string_view transport_label(std::string_view transport_word);

// The devices of one direction, in the layer's order: a device without an id or a name is left
// out, and one listed twice (the same id) is listed once; each carries its transport label as its
// kind (none when the transport is unknown or its properties can't be read).
[[nodiscard]] Result<std::vector<records::AudioDevice>> collect_audio_device_entries(platform::AudioSystem& audio,
                                                                                     platform::AudioDirection direction);

// The `audio_devices` reply: the ids of both lists, the default devices' names and the labels of
// both lists in one map. Fails with the layer's text when a list can't be read.
[[nodiscard]] Result<records::AudioDevices> audio_devices(platform::AudioSystem& audio);

}  // namespace lumo::voice
