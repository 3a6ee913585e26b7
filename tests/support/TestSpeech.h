// Sound files for the audio tests, made at test time with espeak-ng and sox in a temporary folder:
// speech at a given rate and channel count, silence, pink noise, padding and mixing; and sound files
// read and written as float samples (through sox, so the tests judge FakeAudio's WAV code by
// another program's).
#pragma once

#include "base/Result.h"

#include "TempDir.h"
#include "TestAudio.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace lumo::testing {

class TestSpeech {
 public:
  TestSpeech() = default;

  const std::filesystem::path& folder() const { return m_dir.path(); }

  // `text` spoken by espeak-ng (voice "en-us", or "en-gb+f3" for a second voice), converted to a
  // 16-bit WAV at `rate` with `channels` (the same voice on every channel).
  [[nodiscard]] Result<std::filesystem::path> speech(const std::string& text, std::uint32_t rate = 16000,
                                                     std::uint16_t channels = 1, const std::string& voice = "en-us");
  [[nodiscard]] Result<std::filesystem::path> silence(double seconds, std::uint32_t rate = 16000,
                                                      std::uint16_t channels = 1);
  // Pink noise at `gain_db` (negative: below full scale).
  [[nodiscard]] Result<std::filesystem::path> pink_noise(double seconds, double gain_db = -30,
                                                         std::uint32_t rate = 16000, std::uint16_t channels = 1);
  // The file with `before` seconds of silence ahead and `after` behind.
  [[nodiscard]] Result<std::filesystem::path> padded(const std::filesystem::path& wav, double before, double after);
  // The file's level changed by `gain_db`.
  [[nodiscard]] Result<std::filesystem::path> gained(const std::filesystem::path& wav, double gain_db);
  // Two files of one rate and channel count mixed sample by sample (no level change).
  [[nodiscard]] Result<std::filesystem::path> mixed(const std::filesystem::path& a, const std::filesystem::path& b);

 private:
  std::filesystem::path next_path(const std::string& stem);
  [[nodiscard]] Result<std::filesystem::path> sox(std::vector<std::string> args, const std::string& stem);

  TempDir m_dir;
  int m_count = 0;
};

// A sound file's samples as floats in -1..1 (any format sox reads).
[[nodiscard]] Result<TestAudio> read_wav(const std::filesystem::path& wav);
// Writes the samples as a WAV of `bits` per sample: 16 or 24 (integer) or 32 (float).
[[nodiscard]] Result<void> write_wav(const std::filesystem::path& wav, const TestAudio& audio, int bits = 16);

// The normalised correlation of `played` and `heard` (the same sound delayed in `heard`) after
// alignment: the lag is found from where each first rises above a tenth of its peak, refined to
// the best within 64 samples around it (when that gives under 0.5, from the best match of the
// two level envelopes over every offset), and goes to `lag` when given. The signals are compared
// over `played`'s length (what `heard` lacks counts as silence). 0 when either is silent.
double aligned_correlation(const std::vector<float>& played, const std::vector<float>& heard,
                           std::ptrdiff_t* lag = nullptr);

// The same correlation where `heard` may hold gaps of silence inside the sound (a sound server's
// underrun on a loaded machine delays the rest of a stream): `played` is cut into pieces of
// `piece` samples, each aligned on its own: near the lag of the last piece that matched well (a
// correlation of 0.9), or, where it matches poorly there, at a lag from 240 samples (10 ms at
// 24 kHz) before that lag to `longest_gap` samples after it, and the pieces' products and energies
// are summed as one. Equal to aligned_correlation
// when nothing is delayed; a different sound stays as far off.
double aligned_correlation_across_gaps(const std::vector<float>& played, const std::vector<float>& heard,
                                       std::size_t piece, std::size_t longest_gap);

}  // namespace lumo::testing
