/*
 * Feeds raw captured blocks in several sample formats to downmix_to_mono and compares the mono
 * floats, where each frame becomes the mean of its channels. Blocks whose sizes contradict each
 * other must give an empty result.
 */
#include "store/Downmix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace lumo::store {
namespace {

using ::testing::ElementsAre;

// Writes each float low byte first by shifting, so the bytes don't depend on the machine's own
// order.
std::vector<std::uint8_t> floats(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes;
  for (float v : values) {
    auto raw = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
  }
  return bytes;
}

TEST(DownmixTest, Formats) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // bytes_per_sample is the step from one channel to the next and may be wider than the format,
    // as in the padded case.
    std::size_t channels, bytes_per_sample, bytes_per_frame;
    SampleFormat format;
    std::vector<float> mono;
  };
  // Integers are divided by half their range: the 24-bit bytes FF FF 3F are 4194303, and over
  // 8388608 that is 0.5 - 2^-23. The padded frame holds 0.5 and 0.25, so its mean is 0.375.
  const Case cases[] = {
      // 16384 and -16384.
      {"stereo 16-bit cancels", {0x00, 0x40, 0x00, 0xC0}, 2, 2, 4, SampleFormat::Int16, {0.0f}},
      {"16-bit halves", {0x00, 0x40, 0x00, 0x80}, 1, 2, 2, SampleFormat::Int16, {0.5f, -1.0f}},
      {"24-bit sign", {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x3F}, 1, 3, 3, SampleFormat::Int24, {-1.0f, 0.5f - 0x1p-23f}},
      {"32-bit", {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}, 2, 4, 8, SampleFormat::Int32, {-0.25f}},
      // 49152 and 0 about the middle, 32768.
      {"unsigned 16-bit", {0x00, 0xC0, 0x00, 0x00}, 1, 2, 2, SampleFormat::Uint16, {0.5f, -1.0f}},
      {"float mono unchanged", floats({0.25f, -0.75f, 1.5f}), 1, 4, 4, SampleFormat::Float32, {0.25f, -0.75f, 1.5f}},
      // A partial frame at the end is left out.
      {"partial frame", {0x00, 0x40, 0x00, 0x40, 0x00}, 2, 2, 4, SampleFormat::Int16, {0.5f}},
      // Samples padded to 4 bytes in a frame of 8.
      {"padded 16-bit", {0x00, 0x40, 0xAA, 0xAA, 0x00, 0x20, 0xAA, 0xAA}, 2, 4, 8, SampleFormat::Int16, {0.375f}},
      {"frame size 0", {0x00, 0x40}, 1, 2, 0, SampleFormat::Int16, {}},
      {"no channels", {0x00, 0x40}, 0, 2, 2, SampleFormat::Int16, {}},
      {"stride shorter than the format", {0, 0, 0, 0}, 1, 2, 4, SampleFormat::Float32, {}},
      {"channels past the frame", {0, 0, 0, 0}, 3, 2, 4, SampleFormat::Int16, {}},
  };
  for (const auto& c : cases) {
    CapturedBlock block{c.bytes, c.channels, c.bytes_per_sample, c.bytes_per_frame, c.format};
    // Exact comparison works because every expected value can be held exactly in a float.
    EXPECT_EQ(downmix_to_mono(block), c.mono) << c.name;
  }
}

}  // namespace
}  // namespace lumo::store
