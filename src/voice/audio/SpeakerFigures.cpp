/*
 * Renders reply audio at a speaker's rate and turns device properties into the timing figures that
 * the echo handling starts from. A speaker's kind gives a lag floor, which is published in the
 * shared atomics and also seeds the tracker that the data callback later refines. The status line
 * reads the same atomics one by one without a lock, so its figures may come from slightly
 * different moments.
 */
#include "voice/audio/SpeakerFigures.h"

#include "voice/audio/EndpointRules.h"
#include "voice/audio/SpeakerPlayback.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace lumo::voice::audio {

std::size_t read_resampled(SampleQueue& queue, double& position, double step, std::size_t channels,
                           std::span<float> out) {
  if (channels < 1) channels = 1;
  std::size_t produced = 0;
  const std::size_t frames = out.size() < channels ? 0 : out.size() / channels;
  const std::size_t size = queue.size();
  for (std::size_t j = 0; j < frames; ++j) {
    const std::size_t i = position > 0 ? static_cast<std::size_t>(position) : 0;
    float value = 0.0f;
    const bool input = i < size;
    if (i + 1 < size) {
      const float a = queue[i];
      const float b = queue[i + 1];
      value = a + (b - a) * static_cast<float>(position - static_cast<double>(i));
    } else if (input) {
      value = queue[i];
    }
    float* frame = out.data() + j * channels;
    for (std::size_t ch = 0; ch < channels; ++ch) frame[ch] = value;
    // Past the input the frames are silence and the position waits where the input ran out: a
    // silence of an odd number of frames must not leave the next reply starting half a sample in.
    if (!input) continue;
    ++produced;
    position += step;
  }
  const double whole = position > 0 ? std::floor(position) : 0.0;
  queue.drop_front(static_cast<std::size_t>(std::min(whole, static_cast<double>(size))));
  position -= whole;
  return produced;
}

std::uint64_t speaker_lag_floor(const std::optional<platform::AudioEndpointProps>& props) {
  if (!props) return 0;
  const std::uint32_t form = classify_output_device(props->form_factor.has_value(), props->form_factor.value_or(0),
                                                    props->jack_subtype);
  return speaker_output_delay_ms(props->enumerator.value_or(""), form);
}

SpeakerLagTracker classify_speaker_device(platform::AudioSystem& audio, const platform::AudioDevice& device,
                                          SpeakerLag& lag) {
  const std::uint64_t floor = speaker_lag_floor(audio.endpoint_properties(device.id));
  lag.floor_ms.store(floor, std::memory_order_relaxed);
  // The lag starts at the floor, so readers have a figure before any callback has been timed.
  lag.lag_ms.store(floor, std::memory_order_relaxed);
  lag.measured_ms.store(0, std::memory_order_relaxed);
  SpeakerLagTracker tracker;
  tracker.floor_ms = floor;
  tracker.estimate_ms = floor;
  return tracker;
}

std::uint64_t classify_mic_device(platform::AudioSystem& audio, const platform::AudioDevice& device) {
  const TransportCode transport = device_transport_code(audio.endpoint_properties(device.id));
  const bool slow = transport == kTransportUsb || transport == kTransportBluetooth || transport == kTransportBluetoothLe;
  return slow ? 1500 : 150;
}

std::string echo_timing_status_line(const SpeakerLag& lag) {
  const std::uint64_t lag_ms = lag.lag_ms.load(std::memory_order_relaxed);
  const std::int64_t delay = lag.canceller_delay_ms.load(std::memory_order_relaxed);
  // A negative delay means that there is no figure yet.
  const std::string canceller = delay < 0 ? std::string("not yet") : fmt::format("{} ms", delay);
  // The hold-back in whole 16 kHz samples and back, which gives the same whole number of ms.
  const std::uint64_t held_back_ms = (lag_ms > 100 ? lag_ms - 100 : 0) * 16 / 16;
  return fmt::format("speaker lag {} ms (its clock {} ms, floor {} ms) · canceller delay {} · reference held back {} ms",
                     lag_ms, lag.measured_ms.load(std::memory_order_relaxed),
                     lag.floor_ms.load(std::memory_order_relaxed), canceller, held_back_ms);
}

// Returns a copy made under the lock, so the caller's string is unaffected when the speaker
// changes.
std::string playing_speaker_name(SpeakerEchoState& state) {
  std::lock_guard held(state.speaker_name_lock);
  return state.speaker_name;
}

}  // namespace lumo::voice::audio
