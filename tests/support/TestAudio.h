// Interleaved float samples of a sound file or a recording, as the audio tests compare them: what
// sox reads (TestSpeech.h) and what FakeAudio hears and records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumo::testing {

struct TestAudio {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
  double seconds() const { return rate ? static_cast<double>(frames()) / rate : 0.0; }
};

}  // namespace lumo::testing
