// Captured audio blocks mixed down to mono: the capture path turns each block of interleaved
// frames into one float sample per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumo::store {

// Little-endian sample formats of a captured block. Uint16 is the unsigned 16-bit form some
// devices offer, centred on 32768.
enum class SampleFormat { Int16, Int24, Int32, Float32, Uint16 };

struct CapturedBlock {
  std::span<const std::uint8_t> bytes;  // interleaved frames
  std::size_t channels = 0;
  std::size_t bytes_per_sample = 0;  // the stride of one channel's sample within a frame
  std::size_t bytes_per_frame = 0;
  SampleFormat format = SampleFormat::Int16;
};

// One sample per whole frame (bytes after the last whole frame are ignored): the mean of the
// frame's channels, integers scaled to [-1, 1) (by 2^-15, 2^-23 sign-extended, 2^-31; unsigned
// 16-bit less 32768, by 2^-15), floats as they are. A block that can't be read safely gives no
// samples: no channels, a frame size of 0, a sample stride shorter than its format (2, 3, 4, 4 and
// 2 bytes), or channels that don't fit in a frame.
std::vector<float> downmix_to_mono(const CapturedBlock& block);

}  // namespace lumo::store
