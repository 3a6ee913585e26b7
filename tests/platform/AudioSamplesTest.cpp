/*
 * Runs one table of raw sample buffers through downmix_to_mono and compares each result with the
 * expected mono floats, so integer scaling, channel averaging and rejected input share a single
 * check loop.
 */
#include "platform/AudioSamples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lumo::platform {
namespace {

TEST(AudioSamples, EveryDeviceFormatMixesToTheSameMonoSamples) {
  // Two stereo frames, (0.5, 0.25) and (-0.5, -1), then half a frame, in each format a stream
  // delivers; the 24-bit words carry junk in their top byte once.
  std::int16_t signed16[] = {16384, 8192, -16384, -32768, 16384};
  // Unsigned samples centre on 32768: (49152 - 32768) / 32768 = 0.5, and 0 maps to -1.
  std::uint16_t unsigned16[] = {49152, 40960, 16384, 0, 49152};
  // Bit 23 is the sign: 0x00800000 must give -1, though read as a plain 32-bit integer it is
  // positive.
  std::uint32_t word24[] = {0x00400000, 0x00200000, 0xFFC00000, 0x00800000, 0x00400000};
  std::int32_t word32[] = {1 << 30, 1 << 29, -(1 << 30), std::numeric_limits<std::int32_t>::min(), 1 << 30};
  float floats[] = {0.5F, 0.25F, -0.5F, -1.0F, 0.5F};
  struct Row {
    AudioBuffer buffer;
    std::uint16_t channels;
    std::vector<float> expected;
  };
  // Each frame averages its channels: (0.5 + 0.25) / 2 = 0.375; the fifth sample, lacking a
  // partner, adds nothing.
  const std::vector<float> stereo = {0.375F, -0.75F};
  // An unknown format, null data or zero channels must yield an empty result.
  const Row rows[] = {
      {{signed16, 5, SampleFormat::I16}, 2, stereo},
      {{unsigned16, 5, SampleFormat::U16}, 2, stereo},
      {{word24, 5, SampleFormat::I24In32}, 2, stereo},
      {{word32, 5, SampleFormat::I32}, 2, stereo},
      {{floats, 5, SampleFormat::F32}, 2, stereo},
      {{signed16, 4, SampleFormat::I16}, 1, {0.5F, 0.25F, -0.5F, -1.0F}},
      {{word24, 3, SampleFormat::I24In32}, 1, {0.5F, 0.25F, -0.5F}},
      {{floats, 5, SampleFormat::Unknown}, 1, {}},
      {{nullptr, 5, SampleFormat::F32}, 1, {}},
      {{signed16, 4, SampleFormat::I16}, 0, {}},
  };
  for (const Row& row : rows) {
    const std::vector<float> got = downmix_to_mono(row.buffer, row.channels);
    const std::string what = std::string(sample_format_word(row.buffer.format)) + " in " +
                             std::to_string(row.channels) + " channels";
    // Stops on a size mismatch, since the loop below indexes expected by got's size.
    ASSERT_EQ(got.size(), row.expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], row.expected[i]) << what << " " << i;
  }
}

}  // namespace
}  // namespace lumo::platform
