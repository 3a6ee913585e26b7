/*
 * Averages the channels of interleaved audio frames into single float samples. The block's layout
 * is checked once up front, which lets the loops decode each sample by offset without further
 * bounds checks.
 */
#include "store/Downmix.h"

#include <bit>
#include <cstring>

namespace lumo::store {

namespace {

std::size_t format_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::Int16:
    case SampleFormat::Uint16:
      return 2;
    case SampleFormat::Int24:
      return 3;
    case SampleFormat::Int32:
    case SampleFormat::Float32:
      return 4;
  }
  return 4;
}

std::uint32_t little_endian(const std::uint8_t* p, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return value;
}

float sample_at(const std::uint8_t* p, SampleFormat format) {
  switch (format) {
    case SampleFormat::Int16:
      return static_cast<float>(static_cast<std::int16_t>(little_endian(p, 2))) * 0x1p-15f;
    case SampleFormat::Int24: {
      std::uint32_t raw = little_endian(p, 3);
      // Copies the sign bit, bit 23, into the top byte: 0xFFFFFF becomes 0xFFFFFFFF, which is -1
      // rather than 16777215.
      if (raw & 0x800000u) raw |= 0xFF000000u;
      return static_cast<float>(static_cast<std::int32_t>(raw)) * 0x1p-23f;
    }
    case SampleFormat::Int32:
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(little_endian(p, 4))) * 0x1p-31);
    case SampleFormat::Float32:
      return std::bit_cast<float>(little_endian(p, 4));
    case SampleFormat::Uint16:
      // Maps 0 to -1, 32768 to 0 and 65535 to just under 1.
      return (static_cast<float>(little_endian(p, 2)) - 32768.0f) * 0x1p-15f;
  }
  return 0;
}

}  // namespace

std::vector<float> downmix_to_mono(const CapturedBlock& block) {
  const std::size_t width = format_bytes(block.format);
  // Zero channels must be refused before the next check, where one is subtracted from the unsigned
  // count, and a zero frame size before the division.
  if (block.channels == 0 || block.bytes_per_frame == 0 || block.bytes_per_sample < width) return {};
  // The last channel needs only its sample's width, not a full stride: two Int24 channels at
  // stride 4 need 4 + 3 = 7 bytes.
  if ((block.channels - 1) * block.bytes_per_sample + width > block.bytes_per_frame) return {};
  const std::size_t frames = block.bytes.size() / block.bytes_per_frame;
  std::vector<float> mono;
  mono.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::uint8_t* frame = block.bytes.data() + f * block.bytes_per_frame;
    float sum = 0;
    for (std::size_t c = 0; c < block.channels; ++c)
      sum += sample_at(frame + c * block.bytes_per_sample, block.format);
    mono.push_back(sum / static_cast<float>(block.channels));
  }
  return mono;
}

}  // namespace lumo::store
