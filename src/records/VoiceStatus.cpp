/*
 * Builds the talk-key, audio-device and microphone replies and writes them as JSON.
 * make_audio_devices filters each device list, collects the identifiers and has device_labels name
 * the devices that are left. Labels are worked out per list and then merged by identifier, so an
 * input and an output of the same name do not affect each other's label.
 */
#include "records/VoiceStatus.h"

#include "records/RecordWriter.h"

namespace lumo::records {

template <>
struct RecordKeys<FnKeyStatus> {
  static constexpr std::string_view name = "FnKeyStatus";
  static constexpr auto fields = std::make_tuple(
      key("enabled", &FnKeyStatus::enabled), key("trusted", &FnKeyStatus::trusted),
      key("armed", &FnKeyStatus::armed), key("system_conflict", &FnKeyStatus::system_conflict),
      key("key_label", &FnKeyStatus::key_label));
};

template <>
struct RecordKeys<AudioDevices> {
  static constexpr std::string_view name = "AudioDevices";
  static constexpr auto fields = std::make_tuple(
      key("inputs", &AudioDevices::inputs), key("outputs", &AudioDevices::outputs),
      key("default_input", &AudioDevices::default_input),
      key("default_output", &AudioDevices::default_output), key("labels", &AudioDevices::labels).if_set());
};

template <>
struct RecordKeys<MicStatus> {
  static constexpr std::string_view name = "MicStatus";
  static constexpr auto fields = std::make_tuple(
      key("level", &MicStatus::level), key("hearing", &MicStatus::hearing), key("key", &MicStatus::key));
};

std::string write_fn_key_status_json(const FnKeyStatus& status) {
  return to_json_text(status);
}

std::string write_audio_devices_json(const AudioDevices& devices) {
  return to_json_text(devices);
}

std::string write_mic_status_json(const MicStatus& status) {
  return to_json_text(status);
}

// Compares each device with all others of the list. For three devices named "Mic" of kinds USB,
// USB and Bluetooth the labels are "Mic", "Mic (2)" and "Mic · Bluetooth".
std::map<std::string, std::string> device_labels(const std::vector<AudioDevice>& devices) {
  std::map<std::string, std::string> labels;
  std::map<std::string, int> seen_by_name;  // step 3's count per name
  for (const AudioDevice& device : devices) {
    std::size_t same_name = 0;
    std::size_t same_kind = 0;  // of those, with the same kind label
    for (const AudioDevice& other : devices) {
      // Compares addresses, not identifiers, so a device skips only itself; two entries with equal
      // identifiers still count as sharing a name.
      if (&other == &device || other.name != device.name) continue;
      ++same_name;
      if (device.kind && other.kind == device.kind) ++same_kind;
    }
    std::string label;
    if (same_name == 0) {
      label = device.name;
    } else if (device.kind && same_kind == 0) {
      label = device.name + " · " + *device.kind;
    } else {
      // Counted only in this branch, so a device told apart by its kind uses up no number. A
      // device without a kind lands here whenever its name is shared.
      int count = ++seen_by_name[device.name];
      label = count == 1 ? device.name : device.name + " (" + std::to_string(count) + ")";
    }
    labels.insert_or_assign(device.id, std::move(label));
  }
  return labels;
}

AudioDevices make_audio_devices(const std::vector<AudioDevice>& inputs,
                                const std::vector<AudioDevice>& outputs,
                                const std::optional<std::string>& default_input_name,
                                const std::optional<std::string>& default_output_name) {
  auto listed = [](const std::vector<AudioDevice>& devices) {
    std::vector<AudioDevice> kept;
    for (const AudioDevice& d : devices)
      if (!d.id.empty() && !d.name.empty()) kept.push_back(d);
    return kept;
  };
  auto named = [](const std::optional<std::string>& name) {
    return name && !name->empty() ? name : std::nullopt;
  };
  AudioDevices result;
  // Set before the loop so that the reply carries a labels object, empty if need be, even when no
  // device is listed.
  result.labels.emplace();
  for (const auto* list : {&inputs, &outputs}) {
    // Filtering comes before labelling: a dropped device must not make a remaining one look like a
    // duplicate and get a suffix.
    std::vector<AudioDevice> kept = listed(*list);
    auto& ids = list == &inputs ? result.inputs : result.outputs;
    for (const AudioDevice& d : kept)
      ids.push_back(d.id);
    // Outputs come second, so an identifier present in both lists ends up with its output label.
    for (auto& [id, label] : device_labels(kept))
      result.labels->insert_or_assign(id, std::move(label));
  }
  // The default names are passed on without checking that a listed device bears them.
  result.default_input = named(default_input_name);
  result.default_output = named(default_output_name);
  return result;
}

// 250 gives 0.25 and 1000 gives 1.0. Nothing is clamped, so a meter value above 1000 gives a level
// above 1.
float mic_level_from_meter(std::uint32_t thousandths) {
  return static_cast<float>(thousandths) / 1000.0f;
}

}  // namespace lumo::records
