/*
 * Builds the settings window's device lists from the audio layer. Each direction is read, filtered
 * and labelled on its own, then both lists and the default devices' names are joined into one
 * reply. An unreadable list ends the whole request with its error, while a missing default or an
 * unknown transport only leaves that value out.
 */
#include "voice/DeviceList.h"

#include "voice/audio/DeviceChoice.h"
#include "voice/audio/EndpointRules.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumo::voice {

namespace {

// Gives none both when there is no default device and when that device has no display name;
// neither makes the reply fail.
std::optional<std::string> default_name(platform::AudioSystem& audio, platform::AudioDirection direction) {
  auto device = audio.default_device(direction);
  return device ? audio::device_display_name(*device) : std::nullopt;
}

}  // namespace

std::string_view transport_label(std::string_view transport_word) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kLabels = {{
      {"built-in", "Built-in"},
      {"bluetooth", "Bluetooth"},
      {"bluetooth-le", "Bluetooth LE"},
      {"usb", "USB"},
      {"hdmi", "HDMI"},
      {"displayport", "DisplayPort"},
      {"virtual", "Virtual"},
  }};
  // The match is exact, so "USB" in capitals finds no label.
  for (const auto& [word, label] : kLabels)
    if (word == transport_word) return label;
  return {};
}

Result<std::vector<records::AudioDevice>> collect_audio_device_entries(platform::AudioSystem& audio,
                                                                       platform::AudioDirection direction) {
  auto devices = TRY(audio.devices(direction));
  std::vector<records::AudioDevice> entries;
  for (const platform::AudioDevice& device : devices) {
    if (device.direction != direction) continue;
    auto name = audio::device_display_name(device);
    if (device.id.empty() || !name) continue;
    // The first entry with an id wins, and the search through the entries themselves keeps the
    // layer's order.
    if (std::ranges::any_of(entries, [&](const records::AudioDevice& e) { return e.id == device.id; })) continue;
    // Properties give a code, the code a word and the word a label; a step without an answer ends
    // in an empty label, stored as none.
    const std::string_view label =
        transport_label(audio::transport_word(audio::device_transport_code(audio.endpoint_properties(device.id))));
    entries.push_back(records::AudioDevice{
        device.id, std::move(*name), label.empty() ? std::nullopt : std::optional<std::string>(label)});
  }
  return entries;
}

Result<records::AudioDevices> audio_devices(platform::AudioSystem& audio) {
  auto inputs = TRY(collect_audio_device_entries(audio, platform::AudioDirection::Capture));
  auto outputs = TRY(collect_audio_device_entries(audio, platform::AudioDirection::Playback));
  return records::make_audio_devices(inputs, outputs, default_name(audio, platform::AudioDirection::Capture),
                                     default_name(audio, platform::AudioDirection::Playback));
}

}  // namespace lumo::voice
