// The voice leveller behind the echo canceller: an adaptive digital gain of our own (the audio
// module's gain control can't take a headroom, a maximum or an initial gain), and the per-block
// rule that turns what it measures into the gain applied to the audio sent to the voice.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace lumo::voice::audio {

inline constexpr std::size_t kLevellerFrame = 160;  // 10 ms at 16 kHz

// An adaptive digital gain for 10 ms frames of 16 kHz mono speech. It estimates the level of the
// speech peaks and of the noise floor, aims the speech peaks at -headroom dBFS, never gains more
// than the maximum nor lifts the noise floor above the noise limit, and moves its gain by at most
// the given rate. It starts at the initial gain.
class AdaptiveGain {
 public:
  struct Settings {
    float headroom_db = 5.0f;
    float max_gain_db = 20.0f;
    float initial_gain_db = 15.0f;
    float max_gain_change_db_per_second = 6.0f;
    float max_output_noise_dbfs = -50.0f;
  };

  AdaptiveGain();
  explicit AdaptiveGain(Settings settings);

  // Gains one frame into `out` (of the same length; at most full scale).
  void process(std::span<const float, kLevellerFrame> in, std::span<float, kLevellerFrame> out);

 private:
  Settings m_settings;
  float m_gain_db;
  float m_speech_peak_dbfs;
  float m_noise_dbfs;
  std::size_t m_speech_frames = 0;
};

// The leveller the microphone worker keeps with its echo canceller: the gain controller, its
// output frame, the gain it measured and the gain applied (both 0 dB when made).
struct Leveller {
  AdaptiveGain gain;
  std::array<float, kLevellerFrame> output{};
  float measured_gain_db = 0.0f;
  float applied_gain_db = 0.0f;
};

// Levels one block of canceller output into `sent` (appended), frame by frame; a last partial
// frame goes unchanged. Outside the echo tail the controller runs and its gain is measured (0 to
// 20 dB, kept when the frame is near silence); during the echo tail the target is 0 dB and nothing
// is learned. The applied gain falls to the target at once and rises by at most 1 dB per frame,
// and a frame is never driven past 0.98 of full scale by it.
void level_block(Leveller& leveller, std::span<const float> output, bool echo_tail, std::vector<float>& sent);

}  // namespace lumo::voice::audio
