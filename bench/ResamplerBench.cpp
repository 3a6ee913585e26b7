// The microphone's resampler from 48 kHz to 16 kHz on ten seconds of audio fed in 10 ms blocks
// (as a capture delivers them), against speexdsp's converter at the quality whose filter is as
// long as ours (quality 5: 240 taps at this ratio, ours 265), on the same samples and blocks:
// the same work, a windowed-sinc filter of that length run over every output. Aim: at most twice
// its time; and at least 200 times as fast as real time. Each run's label gives its filter length.
#include "Peers.h"
#include "voice/audio/Resampler.h"

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace lumo::voice::audio {
namespace {

constexpr int kInputRate = 48000;
constexpr std::size_t kBlock = 480;  // 10 ms
constexpr double kSeconds = 10.0;

// Speech-band content: a few tones and some noise, the same for every converter.
const std::vector<float>& input() {
  static const std::vector<float> samples = [] {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> s(static_cast<std::size_t>(kSeconds * kInputRate));
    for (std::size_t n = 0; n < s.size(); ++n) {
      const double t = static_cast<double>(n) / kInputRate;
      s[n] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                0.2 * std::sin(2 * std::numbers::pi * 1330 * t) +
                                0.1 * std::sin(2 * std::numbers::pi * 5100 * t)) +
             noise(random);
    }
    return s;
  }();
  return samples;
}

// Times the iterations itself so that it can report the speed against real time, ours beside
// the peer's.
template <class Convert>
void run(benchmark::State& state, const char* name, bool ours, Convert convert) {
  const std::vector<float>& samples = input();
  std::vector<float> out;
  out.reserve(samples.size() / 3 + 1024);
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    out.clear();
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at + kBlock <= samples.size(); at += kBlock) convert(&samples[at], out);
    spent += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(out.data());
  }
  if (out.size() < samples.size() / 3 - 2000) return state.SkipWithError("the converter gave too few samples");
  const double per_iteration = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
  state.counters["x real time"] = kSeconds / per_iteration;
  constexpr const char* kFigure = "speed against real time";
  if (ours) {
    bench::report_figure(name, kFigure, kSeconds / per_iteration, "x", bench::at_least(200),
                         bench::FigurePeer{"BM_SpeexQuality5_48kTo16k", kFigure});
  } else {
    bench::report_figure(name, kFigure, kSeconds / per_iteration, "x");
  }
}

void BM_Resample48kTo16k(benchmark::State& state) {
  Resampler resampler = new_resampler(kInputRate, 16000);
  state.SetLabel(std::to_string(resampler.taps) + " taps");
  run(state, "BM_Resample48kTo16k", true, [&](const float* block, std::vector<float>& out) {
    resample_push(resampler, std::span(block, kBlock), out);
  });
}
BENCHMARK(BM_Resample48kTo16k)->Unit(benchmark::kMillisecond);

void BM_SpeexQuality5_48kTo16k(benchmark::State& state) {
  int error = 0;
  SpeexResamplerState* converter = speex_resampler_init(1, kInputRate, 16000, 5, &error);
  if (!converter) return state.SkipWithError("speex_resampler_init failed");
  speex_resampler_skip_zeros(converter);
  // Its input latency is half its filter.
  state.SetLabel(std::to_string(2 * speex_resampler_get_input_latency(converter)) + " taps");
  std::vector<float> chunk(kBlock);
  run(state, "BM_SpeexQuality5_48kTo16k", false, [&](const float* block, std::vector<float>& out) {
    spx_uint32_t in_len = kBlock;
    spx_uint32_t out_len = static_cast<spx_uint32_t>(chunk.size());
    if (speex_resampler_process_float(converter, 0, block, &in_len, chunk.data(), &out_len) == RESAMPLER_ERR_SUCCESS) {
      out.insert(out.end(), chunk.begin(), chunk.begin() + out_len);
    }
  });
  speex_resampler_destroy(converter);
}
BENCHMARK(BM_SpeexQuality5_48kTo16k)->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_Resample48kTo16k", "BM_SpeexQuality5_48kTo16k", bench::time_at_most(2));

}  // namespace
}  // namespace lumo::voice::audio
