// The audio set-up and volume records of the voice diagnostics: the completion of the "mic_open"
// record each microphone open writes (anonymous endpoint labels, volumes, the capture endpoints)
// and the volume check, which writes a "volume" record when the microphone's or the speaker's
// volume has moved since the last look. Both run as jobs on the voice diagnostics worker.
#pragma once

#include "voice/audio/EndpointRules.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice {

class VoiceDiagnostics;

// What the microphone pipeline records at each open about the endpoints in use, shared with these
// jobs: the microphone's and the speaker's ids and the volumes last seen.
struct MicVolumes {
  std::mutex mutex;
  std::string mic_id;
  std::string speaker_id;
  std::optional<float> mic_volume;
  std::optional<float> speaker_volume;
  // Set once the open's volumes were read: the volume check does nothing before.
  bool filled = false;
};

// A volume as the records write it: rounded to two decimals, or null when unknown.
nlohmann::ordered_json rounded_volume_value(std::optional<float> volume);

// Completes and writes the "mic_open" record `name` stamped `timestamp_ms` (when it was queued), on
// the diagnostics writer's thread: appends the endpoints' labels, both volumes (also kept in
// `status`), the capture endpoints and the ones the sound server cancels the echo of, and
// "wasapi" false (this platform has no such open report). Records dropped meanwhile are counted
// into the next record the log makes.
void mic_open_audio_report(platform::AudioSystem& audio, audio::EndpointLabels& labels, VoiceDiagnostics& diag,
                           std::string_view name, std::uint64_t timestamp_ms, nlohmann::ordered_json properties,
                           MicVolumes& status);

// Writes a "volume" record when either volume moved by more than 0.005 (or came or went) since
// the last look, and keeps the new values.
void check_volume_change(platform::AudioSystem& audio, VoiceDiagnostics& diag, MicVolumes& status);

}  // namespace lumo::voice
