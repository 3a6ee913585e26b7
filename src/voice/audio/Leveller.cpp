#include "voice/audio/Leveller.h"

#include "voice/audio/SpeechGate.h"

#include <algorithm>
#include <cmath>

namespace lumo::voice::audio {

// Frames per second of the controller's 10 ms frames.
static constexpr float kFramesPerSecond = 100.0f;
// The noise floor follows a quieter frame at once and a louder one by 2 dB a second, so the short
// pauses between words hold it down while speech goes on.
static constexpr float kNoiseRiseDbPerFrame = 2.0f / kFramesPerSecond;
// The noise floor assumed at first: a quiet room's, so the first frames (speech or not) are not
// taken for noise.
static constexpr float kInitialNoiseDbfs = -70.0f;
// A frame this far above the noise floor, and above an absolute floor, counts as speech.
static constexpr float kSpeechAboveNoiseDb = 9.0f;
static constexpr float kSpeechMinDbfs = -65.0f;
// The speech level starts as if ten frames had shown the initial gain's level, then settles to
// an average over about the last 50 speech frames (half a second of speech).
static constexpr float kPriorFrames = 10.0f;
static constexpr float kMinSmoothing = 0.02f;

static float to_db(float value) {
  return 20.0f * std::log10(std::max(value, 1e-10f));
}

static float peak_of(std::span<const float> frame) {
  float peak = 0;
  for (float s : frame) peak = std::max(peak, std::abs(s));
  return peak;
}

AdaptiveGain::AdaptiveGain() : AdaptiveGain(Settings{}) {}

AdaptiveGain::AdaptiveGain(Settings settings)
    : m_settings(settings),
      m_gain_db(settings.initial_gain_db),
      m_speech_peak_dbfs(-settings.headroom_db - settings.initial_gain_db),
      m_noise_dbfs(kInitialNoiseDbfs) {}

void AdaptiveGain::process(std::span<const float, kLevellerFrame> in, std::span<float, kLevellerFrame> out) {
  const float peak = peak_of(in);
  const float level_db = to_db(frame_rms(in));
  if (level_db < m_noise_dbfs) {
    m_noise_dbfs = level_db;
  } else {
    m_noise_dbfs = std::min(level_db, m_noise_dbfs + kNoiseRiseDbPerFrame);
  }
  if (level_db > m_noise_dbfs + kSpeechAboveNoiseDb && level_db > kSpeechMinDbfs) {
    ++m_speech_frames;
    const float smoothing = std::max(1.0f / (static_cast<float>(m_speech_frames) + kPriorFrames), kMinSmoothing);
    m_speech_peak_dbfs += smoothing * (to_db(peak) - m_speech_peak_dbfs);
  }

  float target = std::clamp(-m_settings.headroom_db - m_speech_peak_dbfs, 0.0f, m_settings.max_gain_db);
  target = std::min(target, std::max(0.0f, m_settings.max_output_noise_dbfs - m_noise_dbfs));
  const float step = m_settings.max_gain_change_db_per_second / kFramesPerSecond;
  m_gain_db += std::clamp(target - m_gain_db, -step, step);

  float g = std::pow(10.0f, m_gain_db / 20.0f);
  // Never past full scale: a peak the gain would clip lowers the gain of this frame only.
  if (peak * g > 1.0f) g = 1.0f / peak;
  for (std::size_t i = 0; i < kLevellerFrame; ++i) out[i] = in[i] * g;
}

void level_block(Leveller& leveller, std::span<const float> output, bool echo_tail, std::vector<float>& sent) {
  std::size_t at = 0;
  for (; at + kLevellerFrame <= output.size(); at += kLevellerFrame) {
    const std::span<const float, kLevellerFrame> frame(output.data() + at, kLevellerFrame);
    float target = 0.0f;
    if (!echo_tail) {
      leveller.gain.process(frame, leveller.output);
      const float input_rms = frame_rms(frame);
      if (input_rms > 0.001f) {
        const float output_rms = std::max(frame_rms(leveller.output), 1e-12f);
        leveller.measured_gain_db = std::clamp(20.0f * std::log10(output_rms / input_rms), 0.0f, 20.0f);
      }
      target = leveller.measured_gain_db;
    }
    leveller.applied_gain_db =
        target < leveller.applied_gain_db ? target : std::min(target, leveller.applied_gain_db + 1.0f);
    float g = std::pow(10.0f, leveller.applied_gain_db / 20.0f);
    const float peak = peak_of(frame);
    if (g * peak > 0.98f) g = std::max(1.0f, 0.98f / std::max(peak, 1e-9f));
    for (float s : frame) sent.push_back(s * g);
  }
  sent.insert(sent.end(), output.begin() + static_cast<std::ptrdiff_t>(at), output.end());
}

}  // namespace lumo::voice::audio
