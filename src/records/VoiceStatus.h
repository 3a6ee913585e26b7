// The replies of the talk-key, audio-device and microphone status commands, and the rule that
// labels the audio devices for the front end.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumo::records {

// The reply of `fn_key_status`.
struct FnKeyStatus {
  bool enabled = false;          // the "fn_key" setting holds true
  bool trusted = true;           // always true
  bool armed = false;            // the talk key's hooks are installed and their thread runs
  bool system_conflict = false;  // another program holds the armed talk key grabbed
  std::string key_label;

  bool operator==(const FnKeyStatus&) const = default;
};

// One device as the audio device layer lists it.
struct AudioDevice {
  std::string id;
  std::string name;                 // the friendly name
  std::optional<std::string> kind;  // "Built-in", "Bluetooth", "USB", "HDMI", ... when known
};

// The reply of `audio_devices`.
struct AudioDevices {
  std::vector<std::string> inputs;  // device identifiers, in the layer's order
  std::vector<std::string> outputs;
  std::optional<std::string> default_input;  // the default device's name
  std::optional<std::string> default_output;
  // Identifier to shown label, in byte order of the identifiers; left out when absent.
  std::optional<std::map<std::string, std::string>> labels;

  bool operator==(const AudioDevices&) const = default;
};

// The reply of `mic_status`.
struct MicStatus {
  float level = 0;  // the level meter's thousandths divided by 1000
  bool hearing = false;
  bool key = false;  // the talk key is held

  bool operator==(const MicStatus&) const = default;
};

std::string write_fn_key_status_json(const FnKeyStatus& status);
std::string write_audio_devices_json(const AudioDevices& devices);
std::string write_mic_status_json(const MicStatus& status);

// The label of each device of one list, by identifier: the name when no other device of the list
// shares it; else the name, " · " and the kind when no other device of that name has the same
// kind; else the name for the first such device and "name (2)", "name (3)", ... for the next.
std::map<std::string, std::string> device_labels(const std::vector<AudioDevice>& devices);

// The `audio_devices` reply for the listed devices: devices without an identifier or a name are
// left out, the labels of both lists go into one map, and an empty default name counts as none.
AudioDevices make_audio_devices(const std::vector<AudioDevice>& inputs,
                                const std::vector<AudioDevice>& outputs,
                                const std::optional<std::string>& default_input_name,
                                const std::optional<std::string>& default_output_name);

// The meter keeps the level in thousandths.
float mic_level_from_meter(std::uint32_t thousandths);

}  // namespace lumo::records
