// The one conversion of audio samples between a stream's sample formats and floats in -1..1, for
// each direction: what a capture stream delivers read as floats (one by one, or mixed down to
// mono), and floats written for playback.
#pragma once

#include "platform/AudioDevices.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumo::platform {

// Sample `i` of `data` in `format` as a float: integers scaled by 2^-15, 2^-23 or 2^-31 (unsigned
// 16-bit centred on 32768; a 24-bit sample in a 32-bit word sign-extended from bit 23); 0 for
// Unknown.
inline float device_sample_to_float(const void* data, std::size_t i, SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return static_cast<const float*>(data)[i];
    case SampleFormat::I16:
      return static_cast<float>(static_cast<const std::int16_t*>(data)[i]) / 32768.0F;
    case SampleFormat::U16:
      return (static_cast<float>(static_cast<const std::uint16_t*>(data)[i]) - 32768.0F) / 32768.0F;
    case SampleFormat::I24In32: {
      const auto word = static_cast<const std::int32_t*>(data)[i];
      const auto extended = static_cast<std::int32_t>(static_cast<std::uint32_t>(word) << 8) >> 8;
      return static_cast<float>(extended) / 8388608.0F;
    }
    case SampleFormat::I32:
      return static_cast<float>(static_cast<double>(static_cast<const std::int32_t*>(data)[i]) / 2147483648.0);
    case SampleFormat::Unknown:
      break;
  }
  return 0;
}

// A capture buffer of `channels` interleaved channels mixed down to mono: one sample per whole
// frame, the mean of its channels read by device_sample_to_float (samples past the last whole
// frame are left out). A buffer without data or channels, or in an unknown format, gives none.
std::vector<float> downmix_to_mono(const AudioBuffer& buffer, std::size_t channels);

// `n` floats written into `device` in `format`: clipped to -1 .. 1 - 2^-23, scaled, truncated toward
// zero and saturated to the integer's range; NaN writes 0. F32 is copied as it is. False (nothing
// written) for Unknown.
bool floats_to_device(const float* samples, std::size_t n, SampleFormat format, void* device);

}  // namespace lumo::platform
