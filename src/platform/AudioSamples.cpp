/*
 * Writes floats out in a device's sample format and mixes captured buffers down to mono. For the
 * integer formats each sample is checked for NaN, clipped, scaled by the format's full range and
 * then cut to an integer.
 */
#include "platform/AudioSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lumo::platform {

namespace {

// Just below 1, so that full scale still fits: times 8388608 it gives exactly 8388607, the largest
// 24-bit value.
constexpr double kTopSample = 1.0 - 1.0 / 8388608.0;  // 1 - 2^-23

// NaN passes through std::clamp unchanged, so it has to be caught separately.
double clamp_unit(float x) { return std::clamp(static_cast<double>(x), -1.0, kTopSample); }

template <typename Int>
Int saturate(double scaled) {
  if (std::isnan(scaled)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  return static_cast<Int>(std::trunc(std::clamp(scaled, lo, hi)));
}

std::int16_t to_i16(float x) { return std::isnan(x) ? std::int16_t{0} : saturate<std::int16_t>(clamp_unit(x) * 32768.0); }

}  // namespace

bool floats_to_device(const float* samples, std::size_t n, SampleFormat format, void* device) {
  switch (format) {
    case SampleFormat::F32:
      // memcpy must not be given overlapping memory, so a buffer that is already in place is left
      // alone.
      if (device != samples) std::memcpy(device, samples, n * sizeof(float));
      return true;
    case SampleFormat::I16: {
      auto* to = static_cast<std::int16_t*>(device);
      for (std::size_t i = 0; i < n; ++i) to[i] = to_i16(samples[i]);
      return true;
    }
    case SampleFormat::U16: {
      auto* to = static_cast<std::uint16_t*>(device);
      // Flipping the top bit moves the centre from 0 to 32768: -32768 becomes 0 and 32767 becomes
      // 65535.
      for (std::size_t i = 0; i < n; ++i)
        to[i] = static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(samples[i])) ^ 0x8000u);
      return true;
    }
    case SampleFormat::I24In32: {
      auto* to = static_cast<std::int32_t*>(device);
      // Saturating to 32 bits would let 8388608 through; the clip in clamp_unit is what keeps the
      // value within 24 bits.
      for (std::size_t i = 0; i < n; ++i)
        to[i] = std::isnan(samples[i]) ? 0 : saturate<std::int32_t>(clamp_unit(samples[i]) * 8388608.0);
      return true;
    }
    case SampleFormat::I32: {
      auto* to = static_cast<std::int32_t*>(device);
      for (std::size_t i = 0; i < n; ++i)
        to[i] = std::isnan(samples[i]) ? 0 : saturate<std::int32_t>(clamp_unit(samples[i]) * 2147483648.0);
      return true;
    }
    case SampleFormat::Unknown:
      break;
  }
  return false;
}

std::vector<float> downmix_to_mono(const AudioBuffer& buffer, std::size_t channels) {
  if (buffer.data == nullptr || channels == 0 || buffer.format == SampleFormat::Unknown) return {};
  const std::size_t frames = buffer.samples / channels;
  std::vector<float> mono;
  mono.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += device_sample_to_float(buffer.data, f * channels + c, buffer.format);
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

}  // namespace lumo::platform
