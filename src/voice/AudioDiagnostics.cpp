/*
 * Fills in the endpoint and volume part of the microphone-open record, then reports later volume
 * movement against it. The open report takes the ids from the shared MicVolumes, asks the audio
 * layer for both volumes, stores them there with `filled` set, and appends the finished line. The
 * volume check compares fresh readings with those stored values and, after writing an event,
 * stores the new ones. The mutex in MicVolumes guards that exchange, and the check returns at once
 * while `filled` is false.
 */
#include "voice/AudioDiagnostics.h"

#include "voice/logs/VoiceDiagnostics.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace lumo::voice {

namespace {

using Json = nlohmann::ordered_json;

// A volume that appears or disappears counts as movement, two unknown ones do not. Known values
// must differ by more than 0.005: 0.500 to 0.504 is ignored, 0.50 to 0.51 counts. The caller keeps
// the old value when nothing moved, so a slow drift adds up until it passes the threshold.
bool moved(std::optional<float> before, std::optional<float> now) {
  if (before.has_value() != now.has_value()) return true;
  return before && std::fabs(*before - *now) > 0.005f;
}

}  // namespace

// The widening to double keeps the JSON number short: 0.337f becomes 33.7, then 34, then 0.34,
// where a float result would print with a tail of extra digits.
Json rounded_volume_value(std::optional<float> volume) {
  if (!volume) return Json();
  return std::round(static_cast<double>(*volume) * 100.0) / 100.0;
}

void mic_open_audio_report(platform::AudioSystem& audio, audio::EndpointLabels& labels, VoiceDiagnostics& diag,
                           std::string_view name, std::uint64_t timestamp_ms, Json properties, MicVolumes& status) {
  auto path = voice_diag_path(diag);
  if (!path) return;
  std::string mic_id;
  std::string speaker_id;
  {
    std::lock_guard guard(status.mutex);
    mic_id = status.mic_id;
    speaker_id = status.speaker_id;
  }
  const std::optional<float> mic_volume = audio.endpoint_volume(mic_id);
  const std::optional<float> speaker_volume = audio.endpoint_volume(speaker_id);
  {
    std::lock_guard guard(status.mutex);
    status.mic_volume = mic_volume;
    status.speaker_volume = speaker_volume;
    status.filled = true;
  }
  // The capture endpoints the sound server lists, and those of them that are its own
  // echo-cancelling source (the communications processing of this platform).
  std::uint32_t endpoints = 0;
  std::uint32_t comms = 0;
  // When the list can't be read both counts stay 0 and the record is still written.
  if (auto inputs = audio.devices(platform::AudioDirection::Capture)) {
    for (const platform::AudioDevice& device : *inputs) {
      if (device.direction != platform::AudioDirection::Capture) continue;
      ++endpoints;
      if (audio.is_system_echo_canceller(device.id)) ++comms;
    }
  }
  // Setting a member by key throws on a JSON array, string or number, so anything but an object is
  // replaced first.
  if (!properties.is_object()) properties = Json::object();
  properties["mic"] = labels.endpoint_bus_label(mic_id);
  properties["speaker"] = labels.endpoint_bus_label(speaker_id);
  properties["mic_volume"] = rounded_volume_value(mic_volume);
  properties["speaker_volume"] = rounded_volume_value(speaker_volume);
  properties["capture_endpoints"] = endpoints;
  properties["capture_endpoints_comms_mode"] = comms;
  properties["windows_build"] = nullptr;
  properties["wasapi"] = false;
  // A diagnostics line that can't be written is dropped: the record is for the developers only.
  (void)append_voice_diag_line(*path, voice_diag_json(name, properties, timestamp_ms, 0), kVoiceDiagLimit);
}

void check_volume_change(platform::AudioSystem& audio, VoiceDiagnostics& diag, MicVolumes& status) {
  // The endpoints are read with the lock held: the pipeline replaces the record at its next open.
  std::lock_guard guard(status.mutex);
  if (!status.filled || status.mic_id.empty()) return;
  const std::optional<float> mic_volume = audio.endpoint_volume(status.mic_id);
  const std::optional<float> speaker_volume = audio.endpoint_volume(status.speaker_id);
  if (!moved(status.mic_volume, mic_volume) && !moved(status.speaker_volume, speaker_volume)) return;
  voice_diag_event(diag, "volume", Json{{"mic_volume", rounded_volume_value(mic_volume)},
                                       {"speaker_volume", rounded_volume_value(speaker_volume)},
                                       {"was_mic", rounded_volume_value(status.mic_volume)},
                                       {"was_speaker", rounded_volume_value(status.speaker_volume)}});
  // Replaced only after the event, which reports the old values as was_mic and was_speaker.
  status.mic_volume = mic_volume;
  status.speaker_volume = speaker_volume;
}

}  // namespace lumo::voice
