#include "voice/audio/Leveller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace lumo::voice::audio {
namespace {

std::vector<float> square(float amplitude, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 ? -amplitude : amplitude;
  return samples;
}

// Speech-like bursts: 200 ms of a 300 Hz tone with the given peak, then 100 ms of the noise
// floor alone, over white noise at `noise_rms`.
std::vector<float> bursts(float peak_dbfs, float noise_rms, double seconds) {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  const float peak = std::pow(10.0f, peak_dbfs / 20.0f);
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000) / kLevellerFrame * kLevellerFrame);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const bool voiced = n % 4800 < 3200;
    const float tone = voiced ? peak * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * n / 16000.0)) : 0.0f;
    samples[n] = tone + noise_rms * noise(random);
  }
  return samples;
}

TEST(AdaptiveGain, AimsTheSpeechPeaksBelowFullScale) {
  struct Row {
    const char* what;
    float peak_dbfs;
    float noise_rms;
    float gain_after_1s_min, gain_after_1s_max;
    float final_gain_min, final_gain_max;
  };
  const Row rows[] = {
      // Quiet speech wants 30 dB: held at the 20 dB maximum, reached at 6 dB/s from 15.
      {"quiet", -35, 0.00001f, 19.9f, 20.0f, 19.99f, 20.0f},
      // Moderate speech at -22 dBFS peaks: 17 dB puts its peaks at -5 dBFS.
      {"moderate", -22, 0.00001f, 15.0f, 17.5f, 16.0f, 18.0f},
      // Loud speech at -10 dBFS peaks wants 5 dB: from 15 dB down by at most 6 dB a second.
      {"loud", -10, 0.00001f, 8.99f, 9.1f, 4.7f, 5.3f},
      // Speech at full scale wants no gain; the frames the gain would clip are held at full scale.
      {"very loud", -1, 0.00001f, 0.0f, 20.0f, 0.0f, 0.01f},
      // A noise floor at -62 dBFS may be lifted only to -50 dBFS: 12 dB at most, once the floor
      // has been learnt (it is first taken for a quiet room's, and rises by 2 dB/s). The floor
      // follows the quieter noise frames, so it reads up to a dB low.
      {"noisy", -35, 0.000794f, 15.0f, 20.0f, 11.4f, 13.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AdaptiveGain gain;
    const std::vector<float> input = bursts(row.peak_dbfs, row.noise_rms, 10);
    std::array<float, kLevellerFrame> out{};
    // The gain of a frame, read from what it did to the frame, where no peak was held at full scale.
    const auto gain_of = [&](std::size_t at) {
      double in_energy = 0, out_energy = 0;
      for (std::size_t i = 0; i < kLevellerFrame; ++i) {
        in_energy += double(input[at + i]) * input[at + i];
        out_energy += double(out[i]) * out[i];
      }
      return static_cast<float>(10 * std::log10(out_energy / in_energy));
    };
    float last = 15.0f, biggest_step = 0, peak_out = 0;
    bool limited = false;
    for (std::size_t at = 0; at < input.size(); at += kLevellerFrame) {
      gain.process(std::span<const float, kLevellerFrame>(input.data() + at, kLevellerFrame), out);
      float frame_peak = 0;
      for (float s : out) frame_peak = std::max(frame_peak, std::abs(s));
      peak_out = std::max(peak_out, frame_peak);
      if (frame_peak > 0.999f) {
        limited = true;
        continue;
      }
      const float now = gain_of(at);
      if (!limited) biggest_step = std::max(biggest_step, std::abs(now - last));
      limited = false;
      last = now;
      if (at + kLevellerFrame == 100 * kLevellerFrame) {
        EXPECT_GE(now, row.gain_after_1s_min);
        EXPECT_LE(now, row.gain_after_1s_max);
      }
    }
    EXPECT_LE(biggest_step, 0.06f + 1e-3f);
    EXPECT_GE(last, row.final_gain_min);
    EXPECT_LE(last, row.final_gain_max);
    EXPECT_LE(peak_out, 1.0f);
  }
}

TEST(Leveller, AppliedGainRisesSlowlyAndFallsAtOnce) {
  Leveller leveller;
  EXPECT_EQ(leveller.measured_gain_db, 0.0f);
  EXPECT_EQ(leveller.applied_gain_db, 0.0f);
  const std::vector<float> quiet = square(0.01f, 10 * kLevellerFrame);  // the controller gains 15 dB
  std::vector<float> sent;
  level_block(leveller, quiet, false, sent);
  ASSERT_EQ(sent.size(), quiet.size());
  // 1 dB more per frame, from 0: the tenth frame goes out at 10 dB.
  EXPECT_NEAR(leveller.applied_gain_db, 10.0f, 1e-4f);
  EXPECT_NEAR(sent.back() / quiet.back(), std::pow(10.0f, 0.5f), 1e-3f);
  EXPECT_NEAR(sent.front() / quiet.front(), std::pow(10.0f, 0.05f), 1e-3f);
  EXPECT_GT(leveller.measured_gain_db, 14.0f);

  // The echo tail: the gain drops to 0 dB at once and nothing is learned.
  const float measured = leveller.measured_gain_db;
  sent.clear();
  level_block(leveller, quiet, true, sent);
  EXPECT_EQ(leveller.applied_gain_db, 0.0f);
  EXPECT_EQ(leveller.measured_gain_db, measured);
  EXPECT_EQ(sent, quiet);

  // After it, the climb starts again from 0 dB.
  sent.clear();
  level_block(leveller, std::span(quiet).first(3 * kLevellerFrame), false, sent);
  EXPECT_NEAR(leveller.applied_gain_db, 3.0f, 1e-4f);
}

TEST(Leveller, PeaksStayBelowFullScaleAndAPartialFrameGoesUnchanged) {
  // Peak 0.5 at 6 dB: g = 1.995 would pass 0.98, so g = 0.98 / 0.5 = 1.96.
  Leveller leveller;
  leveller.applied_gain_db = 5.0f;
  const std::vector<float> loud = square(0.5f, kLevellerFrame);
  std::vector<float> sent;
  level_block(leveller, loud, false, sent);
  EXPECT_NEAR(leveller.applied_gain_db, 6.0f, 1e-3f);
  for (float s : sent) EXPECT_NEAR(std::abs(s), 0.98f, 1e-5f);

  // A frame near silence keeps the last measured gain.
  const float measured = leveller.measured_gain_db;
  sent.clear();
  level_block(leveller, square(0.0005f, kLevellerFrame), false, sent);
  EXPECT_EQ(leveller.measured_gain_db, measured);

  // 170 samples: one frame levelled, the last 10 copied as they are.
  std::vector<float> block = square(0.01f, kLevellerFrame + 10);
  sent.clear();
  level_block(leveller, block, false, sent);
  ASSERT_EQ(sent.size(), block.size());
  EXPECT_NE(sent[0], block[0]);
  for (std::size_t i = kLevellerFrame; i < block.size(); ++i) EXPECT_EQ(sent[i], block[i]);
}

}  // namespace
}  // namespace lumo::voice::audio
