#include "voice/audio/SpeakerFigures.h"

#include "base/Text.h"
#include "voice/audio/SpeakerPlayback.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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
    if (i + 1 < size) {
      const float a = queue[i];
      const float b = queue[i + 1];
      value = a + (b - a) * static_cast<float>(position - static_cast<double>(i));
      ++produced;
    } else if (i < size) {
      value = queue[i];
      ++produced;
    }
    float* frame = out.data() + j * channels;
    for (std::size_t ch = 0; ch < channels; ++ch) frame[ch] = value;
    position += step;
  }
  const double whole = position > 0 ? std::floor(position) : 0.0;
  queue.drop_front(static_cast<std::size_t>(std::min(whole, static_cast<double>(size))));
  position -= whole;
  return produced;
}

namespace {

constexpr std::uint32_t kFormDisplay = 9;
constexpr std::uint32_t kFormUnknown = 10;

bool same_ascii(std::string_view a, std::string_view b) { return base::ascii_lower(a) == base::ascii_lower(b); }

// The output form of a speaker: a known form factor, else the jack subtype's, else unknown.
std::uint32_t output_kind(const platform::AudioEndpointProps& props) {
  if (props.form_factor && *props.form_factor != kFormUnknown) return *props.form_factor;
  if (props.jack_subtype) {
    std::string_view jack = *props.jack_subtype;
    if (jack.size() >= 2 && jack.front() == '{' && jack.back() == '}') jack = jack.substr(1, jack.size() - 2);
    if (same_ascii(jack, "DFF21CE1-F70F-11D0-B917-00A0C9223196")) return 1;
    if (same_ascii(jack, "DFF21CE2-F70F-11D0-B917-00A0C9223196")) return 3;
    if (same_ascii(jack, "DFF21DE2-F70F-11D0-B917-00A0C9223196")) return 5;
  }
  return kFormUnknown;
}

}  // namespace

std::uint64_t speaker_lag_floor(const std::optional<platform::AudioEndpointProps>& props) {
  if (!props) return 0;
  if (output_kind(*props) == kFormDisplay) return 100;
  if (props->enumerator && same_ascii(*props->enumerator, "BTHENUM")) return 250;
  return 0;
}

SpeakerLagTracker classify_speaker_device(platform::AudioSystem& audio, const platform::AudioDevice& device,
                                          SpeakerLag& lag) {
  const std::uint64_t floor = speaker_lag_floor(audio.endpoint_properties(device.id));
  lag.floor_ms.store(floor, std::memory_order_relaxed);
  lag.lag_ms.store(floor, std::memory_order_relaxed);
  lag.measured_ms.store(0, std::memory_order_relaxed);
  SpeakerLagTracker tracker;
  tracker.floor_ms = floor;
  tracker.estimate_ms = floor;
  return tracker;
}

std::uint64_t classify_mic_device(platform::AudioSystem& audio, const platform::AudioDevice& device) {
  const auto props = audio.endpoint_properties(device.id);
  // A display reads as HDMI whatever found it.
  if (!props || !props->enumerator || props->form_factor == kFormDisplay) return 150;
  for (std::string_view slow : {"BTHENUM", "BTHHFENUM", "BTHLE", "BTHLEDEVICE", "USB"}) {
    if (same_ascii(*props->enumerator, slow)) return 1500;
  }
  return 150;
}

std::string echo_timing_status_line(const SpeakerLag& lag) {
  const std::uint64_t lag_ms = lag.lag_ms.load(std::memory_order_relaxed);
  const std::int64_t delay = lag.canceller_delay_ms.load(std::memory_order_relaxed);
  const std::string canceller = delay < 0 ? std::string("not yet") : fmt::format("{} ms", delay);
  // The hold-back in whole 16 kHz samples and back, which gives the same whole number of ms.
  const std::uint64_t held_back_ms = (lag_ms > 100 ? lag_ms - 100 : 0) * 16 / 16;
  return fmt::format("speaker lag {} ms (its clock {} ms, floor {} ms) · canceller delay {} · reference held back {} ms",
                     lag_ms, lag.measured_ms.load(std::memory_order_relaxed),
                     lag.floor_ms.load(std::memory_order_relaxed), canceller, held_back_ms);
}

std::string playing_speaker_name(SpeakerEchoState& state) {
  std::lock_guard held(state.speaker_name_lock);
  return state.speaker_name;
}

nlohmann::ordered_json rounded_volume_value(std::optional<float> volume) {
  if (!volume) return nullptr;
  const double rounded = std::round(static_cast<double>(*volume) * 100.0) / 100.0;
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

}  // namespace lumo::voice::audio
