// Echo cancelling and interrupt sensitivity as settings of the pair of devices in use: kept per
// speaker and microphone pair in the settings file, with echo cancelling on unless the speaker is
// recognised as headphones, and applied to the running voice through the echo state's cells.
#pragma once

#include "base/Forward.h"
#include "platform/AudioDevices.h"
#include "platform/Forward.h"
#include "records/EchoState.h"
#include "voice/audio/EndpointRules.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend {
class AnalyticsQueue;
}

namespace lumo::voice {

// What the voice knows of one device: its id and display name (either empty when unreadable),
// its output form (classify_output_device; 10 when the properties can't be read) and transport.
struct AudioDeviceDescription {
  std::string id;
  std::string name;
  std::uint32_t form_class = audio::kFormUnknown;
  audio::TransportCode transport = 0;
};

AudioDeviceDescription describe_audio_device(platform::AudioSystem& audio, const platform::AudioDevice& device);

enum class OutputKind : std::uint8_t { Speakers = 0, Headphones = 1, Unsure = 2 };

// "speakers", "headphones", "unsure".
std::string_view output_kind_word(OutputKind kind);

// What a speaker is, from its transport, output form and name: a Bluetooth or USB device by the
// words of its name's parenthesized tail, any other by its form (worn forms only when built in
// and not named a speaker).
OutputKind output_kind_of(const AudioDeviceDescription& output);

struct VoiceDeviceSettings {
  std::string sens;  // "low", "medium" or "high"
  std::string echo;  // "auto", "on" or "off"
  bool echo_on = false;

  bool operator==(const VoiceDeviceSettings&) const = default;
};

struct DeviceVoiceProfile {
  std::string key;  // the output id, "|" and the input id
  AudioDeviceDescription output;
  AudioDeviceDescription input;
  VoiceDeviceSettings settings;
  OutputKind kind = OutputKind::Unsure;
};

// The settings of a pair from its entry in "voice_by_device" (none when it has none) and the
// settings file's global "echo_cancel" and "interrupt_sensitivity".
VoiceDeviceSettings resolve_voice_settings(const nlohmann::ordered_json* entry, const platform::Settings& settings,
                                           OutputKind kind);


// The per-device settings of the application: which microphone the voice was started with, the
// speaker whose settings were applied last, and the commands' bodies.
class DeviceVoiceSettings {
 public:
  struct Context {
    platform::AudioSystem& audio;
    const platform::DataFolder& data;
    // Shares the cells with the voice pipeline: echo cancelling and interrupt sensitivity are
    // written here.
    records::EchoState echo;
    backend::AnalyticsQueue& analytics;
    base::Logger& log;
  };

  explicit DeviceVoiceSettings(Context context) : m_context(std::move(context)) {}

  // `voice_device_get`: {"echo", "echo_on", "sens", "kind"} of the pair with the microphone named
  // `input` (blank: none); without a pair the global settings with "kind" "unsure".
  nlohmann::ordered_json voice_device_get(const std::optional<std::string>& input);
  // `voice_device_set`: stores a valid "echo" ("on", "off", "auto") and "sens" ("low", "medium",
  // "high") for the pair, records the change, applies the settings and answers voice_device_get.
  nlohmann::ordered_json voice_device_set(const std::optional<std::string>& input, const std::optional<std::string>& echo,
                                          const std::optional<std::string>& sens);

  // Works out the settings of the current pair and stores them in the echo state's cells; done
  // when the voice starts, when a device setting is saved and after every device change. Gives
  // the pair it applied (none when a speaker or microphone is missing).
  std::optional<DeviceVoiceProfile> apply_device_voice_settings();

  // The properties the voice's usage events carry about the devices.
  nlohmann::ordered_json device_voice_analytics_props();

  // The microphone the voice was started with (a blank name is kept as none).
  void set_current_voice_input(const std::optional<std::string>& name);
  std::optional<std::string> current_voice_input() const;
  // The speaker of the settings applied last; empty when there was none.
  std::string current_speaker_endpoint() const;

 private:
  // The pair of the chosen speaker ("output_device") and the microphone named `input` (the
  // default one when none or no match), from settings already read; none when either is missing.
  std::optional<DeviceVoiceProfile> profile_of(const platform::Settings& settings,
                                               const std::optional<std::string>& input);
  // Stores the profile's settings in the echo state's cells (the settings' globals without one).
  void apply_profile(const std::optional<DeviceVoiceProfile>& profile, const platform::Settings& settings);

  Context m_context;
  mutable std::mutex m_mutex;
  std::optional<std::string> m_voice_input;
  std::string m_speaker_endpoint;
};

}  // namespace lumo::voice
