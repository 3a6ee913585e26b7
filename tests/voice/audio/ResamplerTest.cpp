#include "voice/audio/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace lumo::voice::audio {
namespace {

std::vector<float> tone(double frequency, double rate, std::size_t count, double amplitude = 0.5) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
  }
  return samples;
}

std::vector<float> resample_whole(double rate, const std::vector<float>& input) {
  Resampler r = new_resampler(rate, 16000.0);
  std::vector<float> out;
  resample_push(r, input, out);
  return out;
}

TEST(Resampler, FilterShapeFollowsTheRates) {
  struct Row {
    double rate;
    std::uint64_t taps, phases, step, step_fraction;
  };
  const Row rows[] = {
      {48000, 265, 1, 3, 0},      {44100, 243, 160, 2, 121}, {24000, 133, 2, 1, 1},
      {16000, 89, 1, 1, 0},       {8000, 89, 2, 0, 1},       {44101, 243, 1024, 2, 774},
      {96000, 529, 1, 6, 0},      {22050, 122 | 1, 320, 1, 121},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    const Resampler r = new_resampler(row.rate, 16000.0);
    EXPECT_EQ(r.taps, row.taps);
    EXPECT_EQ(r.phases, row.phases);
    EXPECT_EQ(r.step, row.step);
    EXPECT_EQ(r.step_fraction, row.step_fraction);
    EXPECT_EQ(r.coefficients.size(), r.taps * r.phases);
    EXPECT_EQ(r.history, std::vector<float>(r.taps / 2, 0.0f));
    EXPECT_EQ(r.position, 0u);
    EXPECT_EQ(r.phase, 0u);
  }
}

// Every coefficient against the kernel computed here from its definition: the low-pass at
// 0.4625 x the lower rate, the Blackman window reaching 0 one tap beyond the ends, each row
// divided by its sum and kept as a float.
TEST(Resampler, CoefficientsAreTheNormalisedWindowedSinc) {
  for (double rate : {48000.0, 44100.0, 24000.0, 8000.0}) {
    SCOPED_TRACE(rate);
    const Resampler r = new_resampler(rate, 16000.0);
    const double fc = 0.4625 * std::min(rate, 16000.0) / rate;
    const double centre = (static_cast<double>(r.taps) - 1) / 2;
    for (std::uint64_t i = 0; i < r.phases; ++i) {
      std::vector<double> row(r.taps);
      double sum = 0;
      for (std::uint64_t k = 0; k < r.taps; ++k) {
        const double d = static_cast<double>(k) - centre - static_cast<double>(i) / r.phases;
        const double h = d == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * d) / (std::numbers::pi * d);
        const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * d / (centre + 1)) +
                         0.08 * std::cos(2 * std::numbers::pi * d / (centre + 1));
        row[k] = h * w;
        sum += row[k];
      }
      for (std::uint64_t k = 0; k < r.taps; ++k) {
        ASSERT_EQ(r.coefficients[i * r.taps + k], static_cast<float>(row[k] / sum)) << "phase " << i << " tap " << k;
      }
    }
  }
}

TEST(Resampler, PhaseTapsAreTheWindowedLowPass) {
  const std::vector<double> taps = sinc_phase_taps(132, 0, 0.4625, std::numbers::pi, 133, 0, 265);
  ASSERT_EQ(taps.size(), 265u);
  EXPECT_DOUBLE_EQ(taps[132], 0.925);
  for (std::size_t k = 0; k < taps.size(); ++k) EXPECT_DOUBLE_EQ(taps[k], taps[264 - k]) << k;
  // The window reaches 0 at the half-width: the taps fade towards the ends.
  EXPECT_LT(std::abs(taps[0]), 1e-4);
  EXPECT_TRUE(sinc_phase_taps(132, 0, 0.4625, std::numbers::pi, 133, 5, 5).empty());
  EXPECT_TRUE(sinc_phase_taps(132, 0, 0.4625, std::numbers::pi, 133, 6, 5).empty());
  const std::vector<double> part = sinc_phase_taps(132, 0.25, 0.4625, std::numbers::pi, 133, 130, 133);
  const std::vector<double> whole = sinc_phase_taps(132, 0.25, 0.4625, std::numbers::pi, 133, 0, 265);
  ASSERT_EQ(part.size(), 3u);
  EXPECT_EQ(part[0], whole[130]);
  EXPECT_EQ(part[2], whole[132]);
}

// A sine keeps its frequency, level and phase: output sample j lies at input time j / 16,000 s,
// so it matches the same sine sampled at 16 kHz. Above the cutoff, a tone is gone.
TEST(Resampler, ToneKeepsFrequencyAndLevel) {
  struct Row {
    double rate;
    double frequency;
    bool passes;
  };
  const Row rows[] = {
      {48000, 1000, true}, {44100, 1000, true}, {24000, 1000, true}, {16000, 1000, true},
      {48000, 3000, true}, {44100, 6000, true}, {48000, 10000, false}, {44100, 9500, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz, tone " << row.frequency);
    const std::vector<float> out = resample_whole(row.rate, tone(row.frequency, row.rate, std::size_t(row.rate)));
    ASSERT_NEAR(static_cast<double>(out.size()), 16000.0, 200.0);
    // Away from the ends, where the filter reaches past the signal.
    double error = 0, energy = 0;
    for (std::size_t j = 400; j + 400 < out.size(); ++j) {
      const double want = row.passes ? 0.5 * std::sin(2 * std::numbers::pi * row.frequency * j / 16000.0) : 0.0;
      error = std::max(error, std::abs(out[j] - want));
      energy += double(out[j]) * out[j];
    }
    const double rms = std::sqrt(energy / static_cast<double>(out.size() - 800));
    if (row.passes) {
      EXPECT_LT(error, 2e-3);
      EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.02);
    } else {
      EXPECT_LT(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), -60.0);
    }
  }
}

TEST(Resampler, ChunkedFeedGivesTheSameSamplesAsAWholeFeed) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1, 1);
  for (double rate : {48000.0, 44100.0, 44101.0, 16000.0, 8000.0}) {
    SCOPED_TRACE(rate);
    std::vector<float> input(9000);
    for (float& s : input) s = noise(random);
    const std::vector<float> whole = resample_whole(rate, input);

    Resampler one = new_resampler(rate, 16000.0);
    std::vector<float> by_sample;
    for (float s : input) resample_push(one, std::span(&s, 1), by_sample);
    EXPECT_EQ(by_sample, whole);

    Resampler chunked = new_resampler(rate, 16000.0);
    std::vector<float> by_chunk;
    std::uniform_int_distribution<std::size_t> size(0, 700);
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::min(size(random), input.size() - at);
      resample_push(chunked, std::span(input).subspan(at, n), by_chunk);
      at += n;
    }
    EXPECT_EQ(by_chunk, whole);
  }
}

TEST(Resampler, OutputCountsAndEdges) {
  // Too little input: nothing comes out and everything is kept for the next call.
  Resampler r = new_resampler(48000, 16000);
  std::vector<float> out;
  const std::vector<float> few(100, 0.25f);
  resample_push(r, few, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.history.size(), 132u + 100u);

  // 48 kHz: one output per three inputs; 44.1 kHz: 160 per 441, once the filter has filled.
  struct Row {
    double rate;
    std::size_t first_block, later_block, later_outputs;
  };
  const Row rows[] = {{48000, 3000, 3000, 1000}, {44100, 4410, 441, 160}, {16000, 1000, 500, 500}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    Resampler s = new_resampler(row.rate, 16000);
    std::vector<float> first;
    resample_push(s, std::vector<float>(row.first_block, 0.1f), first);
    for (int i = 0; i < 5; ++i) {
      std::vector<float> later;
      resample_push(s, std::vector<float>(row.later_block, 0.1f), later);
      EXPECT_EQ(later.size(), row.later_outputs);
    }
    // An empty input once the history is consumed gives nothing.
    std::vector<float> none;
    resample_push(s, {}, none);
    EXPECT_TRUE(none.empty());
  }

  // Equal rates: the first output needs taps / 2 + 1 inputs, then one per input; a constant
  // 1.0 comes out as 1.0 once the leading zeros have left the filter.
  Resampler same = new_resampler(16000, 16000);
  std::vector<float> ones;
  resample_push(same, std::vector<float>(44, 1.0f), ones);
  EXPECT_TRUE(ones.empty());
  resample_push(same, std::vector<float>(1, 1.0f), ones);
  EXPECT_EQ(ones.size(), 1u);
  resample_push(same, std::vector<float>(300, 1.0f), ones);
  ASSERT_EQ(ones.size(), 301u);
  for (std::size_t j = 45; j < ones.size(); ++j) EXPECT_NEAR(ones[j], 1.0f, 1e-5f) << j;
}

TEST(Resampler, ResetStartsOver) {
  const std::vector<float> input = tone(1000, 44100, 5000);
  const std::vector<float> fresh = resample_whole(44100, input);
  Resampler r = new_resampler(44100, 16000);
  std::vector<float> out;
  resample_push(r, tone(300, 44100, 777), out);
  reset_resampler(r);
  out.clear();
  resample_push(r, input, out);
  EXPECT_EQ(out, fresh);
}

}  // namespace
}  // namespace lumo::voice::audio
