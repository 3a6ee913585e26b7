/*
 * Works out echo cancellation and interrupt sensitivity for the speaker and microphone in use and
 * hands them to the voice. A request reads the settings afresh, looks up and describes both
 * devices, judges whether the output is speakers or headphones, and resolves the entry saved under
 * the pair's key against the general settings. Applying puts the result into the shared echo
 * values of the context and then records the speaker's id. That id and the running voice's
 * microphone name are kept between calls, both under one mutex.
 */
#include "voice/DeviceVoiceSettings.h"

#include "backend/AnalyticsQueue.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "voice/audio/DeviceChoice.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice {

namespace {

using Json = nlohmann::ordered_json;

// A name that is blank counts as none; any other is kept as it was given.
std::optional<std::string> non_blank(const std::optional<std::string>& name) {
  if (!name || base::is_blank(*name)) return std::nullopt;
  return name;
}

Json settings_reply(const VoiceDeviceSettings& settings, OutputKind kind) {
  return Json{{"echo", settings.echo},
              {"echo_on", settings.echo_on},
              {"sens", settings.sens},
              {"kind", output_kind_word(kind)}};
}

records::InterruptSensitivity sensitivity_level(std::string_view sens) {
  return records::interrupt_sensitivity_from_text(sens);
}

}  // namespace

// A device whose properties can't be read keeps the description's default form class and
// transport, and one without a display name gets an empty name, so a description is always
// returned.
AudioDeviceDescription describe_audio_device(platform::AudioSystem& audio, const platform::AudioDevice& device) {
  AudioDeviceDescription description;
  description.id = device.id;
  description.name = audio::device_display_name(device).value_or("");
  if (auto props = audio.endpoint_properties(device.id)) {
    description.form_class =
        audio::classify_output_device(props->form_factor.has_value(), props->form_factor.value_or(0), props->jack_subtype);
    description.transport = audio::device_transport_code(props);
  }
  return description;
}

std::string_view output_kind_word(OutputKind kind) {
  switch (kind) {
    case OutputKind::Speakers: return "speakers";
    case OutputKind::Headphones: return "headphones";
    case OutputKind::Unsure: break;
  }
  return "unsure";
}

// Headphones is the answer that turns automatic echo cancellation off, so doubtful cases end as
// Unsure, which leaves it on. Bluetooth and USB devices are judged by the end of their name first
// and by form class second; the others by form class, with the front of the name as a check.
OutputKind output_kind_of(const AudioDeviceDescription& output) {
  const audio::TransportCode transport = output.transport;
  const std::uint32_t form = output.form_class;
  if (transport == audio::kTransportBluetooth || transport == audio::kTransportBluetoothLe ||
      transport == audio::kTransportUsb) {
    const std::string tail = audio::parenthesized_tail(output.name);
    if (audio::name_says_headphones(tail)) return OutputKind::Headphones;
    const std::string lower = base::to_lower(tail);
    // Compared in lower case and only at the start of the tail, so the same text further along
    // does not count.
    if (lower.size() >= 8 && (lower.starts_with("wh-1000x") || lower.starts_with("wf-1000x")))
      return OutputKind::Headphones;
    // On these transports a headphone or headset form class alone proves nothing: without a
    // telling name it gives Unsure.
    return form == audio::kFormSpeakers ? OutputKind::Speakers : OutputKind::Unsure;
  }
  std::string head(base::trim_end(output.name));
  const std::string tail = audio::parenthesized_tail(head);
  if (tail.size() < head.size()) {
    // The text before the parentheses: "Speakers (Some Adapter)" gives "Speakers".
    std::string_view before = std::string_view(head).substr(0, head.size() - tail.size());
    before = base::trim_end(before);
    while (before.ends_with('(')) before.remove_suffix(1);
    head = std::string(base::trim(before));
  }
  const bool says_speaker = base::to_lower(head).find("speaker") != std::string::npos;
  if (form == audio::kFormSpeakers || form == audio::kFormDisplay) return OutputKind::Speakers;
  // A headphone or headset form is believed only for a built-in device whose name does not say
  // speaker. Built-in "Headphones" gives Headphones; built-in "Speaker", or the same form over
  // HDMI, gives Unsure.
  if (form == audio::kFormHeadphones || form == audio::kFormHeadset)
    return says_speaker || transport != audio::kTransportBuiltIn ? OutputKind::Unsure : OutputKind::Headphones;
  return OutputKind::Unsure;
}

// Echo and sensitivity are resolved separately. For echo the entry's own text wins, then the
// general setting, then automatic, which is on for every kind but Headphones. For sensitivity it
// is the entry, the general setting, then "medium". Example: an entry with echo "auto", a general
// setting of off and speakers give "auto" and on, because the entry hides the general setting.
VoiceDeviceSettings resolve_voice_settings(const Json* entry, const platform::Settings& settings, OutputKind kind) {
  const bool automatic = kind != OutputKind::Headphones;
  VoiceDeviceSettings resolved;
  std::optional<std::string> sens;
  const Json* echo = entry ? base::find_member(*entry, "echo") : nullptr;
  if (echo && echo->is_string()) {
    const auto& text = echo->get_ref<const std::string&>();
    if (text == "off") {
      resolved.echo = "off";
      resolved.echo_on = false;
    } else if (text == "on") {
      resolved.echo = "on";
      resolved.echo_on = true;
    } else {
      // Any text other than "on" and "off" lands here, unknown words included.
      resolved.echo = "auto";
      resolved.echo_on = automatic;
    }
    sens = platform::sensitivity_word(base::find_member(*entry, "sens"));
  } else {
    if (const std::optional<bool> global = settings.echo_cancel) {
      resolved.echo = *global ? "on" : "off";
      resolved.echo_on = *global;
    } else {
      resolved.echo = "auto";
      resolved.echo_on = automatic;
    }
    // An entry may hold a sensitivity without an echo text; it still counts while echo follows the
    // general setting.
    if (entry) sens = platform::sensitivity_word(base::find_member(*entry, "sens"));
  }
  if (!sens) sens = settings.interrupt_sensitivity;
  resolved.sens = sens.value_or("medium");
  return resolved;
}

// The speaker comes from the saved output choice and the microphone from `input`. If either is not
// found the result is none, so callers never get half a pair.
std::optional<DeviceVoiceProfile> DeviceVoiceSettings::profile_of(const platform::Settings& settings,
                                                                  const std::optional<std::string>& input) {
  platform::AudioSystem& audio = m_context.audio;
  auto output_device = audio::find_output_device(audio, settings.output_device);
  if (!output_device) return std::nullopt;
  auto input_device = audio::find_input_device(audio, input);
  if (!input_device) return std::nullopt;
  DeviceVoiceProfile profile;
  profile.output = describe_audio_device(audio, *output_device);
  profile.input = describe_audio_device(audio, *input_device);
  // Speaker first, then microphone: "spk1" and "mic2" give "spk1|mic2". Saved entries are found by
  // this exact text, so another order or separator would orphan them.
  profile.key = profile.output.id + "|" + profile.input.id;
  profile.kind = output_kind_of(profile.output);
  const Json* entry = base::find_member(settings.voice_by_device.get(), profile.key);
  profile.settings = resolve_voice_settings(entry, settings, profile.kind);
  return profile;
}

Json DeviceVoiceSettings::voice_device_get(const std::optional<std::string>& input) {
  const platform::Settings settings = platform::read_settings(m_context.data);
  if (auto profile = profile_of(settings, non_blank(input))) return settings_reply(profile->settings, profile->kind);
  // Without a pair the general settings answer, and with the kind Unsure an unset echo setting
  // reads as "auto" and on.
  return settings_reply(resolve_voice_settings(nullptr, settings, OutputKind::Unsure), OutputKind::Unsure);
}

Json DeviceVoiceSettings::voice_device_set(const std::optional<std::string>& input,
                                           const std::optional<std::string>& echo,
                                           const std::optional<std::string>& sens) {
  const std::optional<std::string> name = non_blank(input);
  platform::Settings settings = platform::read_settings(m_context.data);
  std::optional<DeviceVoiceProfile> profile = profile_of(settings, name);
  // Without both devices there is no key to save under, so nothing is written, tracked or applied.
  if (!profile)
    return settings_reply(resolve_voice_settings(nullptr, settings, OutputKind::Unsure), OutputKind::Unsure);
  Json map = Json::object();
  // Starting from the saved map keeps the other pairs' entries, since the whole value is written
  // back. A saved value that is not an object is dropped for an empty one.
  if (const Json& by_device = settings.voice_by_device.get(); by_device.is_object()) map = by_device;
  Json entry = Json::object();
  // Starting from the kept entry lets a call that gives only `sens` leave the pair's echo choice
  // alone.
  if (const Json* kept = base::find_member(map, profile->key); kept && kept->is_object()) entry = *kept;
  // An unknown word here or in `sens` leaves the kept member as it was.
  if (echo && (*echo == "on" || *echo == "off" || *echo == "auto")) entry["echo"] = *echo;
  if (sens && (*sens == "medium" || *sens == "high" || *sens == "low")) entry["sens"] = *sens;
  map[profile->key] = std::move(entry);
  // A settings file that can't be written keeps the pair's settings as they were: those are the
  // ones applied and answered.
  if (auto written = m_context.data.write_config_value("voice_by_device", map); !written) {
    m_context.log.line("[voice] the device's voice settings were not saved: " + written.error().message());
  } else {
    // What the file now holds, without reading it back.
    profile->settings = resolve_voice_settings(base::find_member(map, profile->key), settings, profile->kind);
    // Moved only after the resolve above, which reads an entry inside `map`. The later lookup for
    // the running voice needs the new map, since a different microphone name can still lead to the
    // same pair.
    settings.voice_by_device = records::JsonValue(std::move(map));
  }
  Json props{{"output_kind", output_kind_word(profile->kind)}};
  if (echo) {
    props["key"] = "echo_cancel";
    props["value"] = *echo;
  } else if (sens) {
    props["key"] = "interrupt_sensitivity";
    props["value"] = *sens;
  }
  m_context.analytics.track_event("setting_changed", props);
  // The pair just set is the running voice's when its microphone is the one named; another pair
  // is looked up afresh.
  if (const std::optional<std::string> running = current_voice_input(); running == name)
    apply_profile(profile, settings);
  else
    apply_profile(profile_of(settings, running), settings);
  return settings_reply(profile->settings, profile->kind);
}

// Also applies the general settings when no pair is found; the caller learns that from the empty
// result.
std::optional<DeviceVoiceProfile> DeviceVoiceSettings::apply_device_voice_settings() {
  const platform::Settings settings = platform::read_settings(m_context.data);
  std::optional<DeviceVoiceProfile> profile = profile_of(settings, current_voice_input());
  apply_profile(profile, settings);
  return profile;
}

void DeviceVoiceSettings::apply_profile(const std::optional<DeviceVoiceProfile>& profile,
                                        const platform::Settings& settings) {
  bool echo_on = false;
  std::string sens;
  if (!profile) {
    // With no pair to judge, echo cancellation is off unless the general setting turns it on.
    echo_on = settings.echo_cancel.value_or(false);
    sens = settings.interrupt_sensitivity.value_or("medium");
  } else {
    echo_on = profile->settings.echo_on;
    sens = profile->settings.sens;
    m_context.log.line(fmt::format("[voice] devices: out {} ({}, {}) · in {} ({}) → echo {} ({}), sensitivity {}",
                                   profile->output.name, audio::transport_word(profile->output.transport),
                                   output_kind_word(profile->kind), profile->input.name,
                                   audio::transport_word(profile->input.transport), echo_on ? "on" : "off",
                                   profile->settings.echo, sens));
  }
  m_context.echo.interrupt_sensitivity->exchange(sensitivity_level(sens));
  m_context.echo.echo_cancel->exchange(echo_on);
  // Last: whoever sees the speaker in use sees the settings that go with it.
  std::lock_guard guard(m_mutex);
  // Empty without a pair, and is_speaker_endpoint matches nothing against an empty id, so property
  // notices are ignored until a later call finds a speaker.
  m_speaker_endpoint = profile ? profile->output.id : std::string();
}

Json DeviceVoiceSettings::device_voice_analytics_props() {
  const platform::Settings settings = platform::read_settings(m_context.data);
  auto profile = profile_of(settings, current_voice_input());
  // Without a pair only the echo state is reported, as there is no kind or transport to name.
  if (!profile) return Json{{"echo_cancel", settings.echo_cancel.value_or(false)}};
  return Json{{"echo_cancel", profile->settings.echo_on},
              {"echo_mode", profile->settings.echo},
              {"output_kind", output_kind_word(profile->kind)},
              {"output_transport", audio::transport_word(profile->output.transport)},
              {"input_transport", audio::transport_word(profile->input.transport)}};
}

// Only stores the name; it takes effect at the next apply. Blank becomes none here as in
// voice_device_set, so the comparison there treats "" and no name as equal.
void DeviceVoiceSettings::set_current_voice_input(const std::optional<std::string>& name) {
  std::lock_guard guard(m_mutex);
  m_voice_input = non_blank(name);
}

std::optional<std::string> DeviceVoiceSettings::current_voice_input() const {
  std::lock_guard guard(m_mutex);
  return m_voice_input;
}

// Returns a copy made under the lock, because the notice callback reads it on the sound server's
// thread while an apply on another thread may replace it.
std::string DeviceVoiceSettings::current_speaker_endpoint() const {
  std::lock_guard guard(m_mutex);
  return m_speaker_endpoint;
}

}  // namespace lumo::voice
