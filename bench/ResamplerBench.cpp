// The microphone's resampler from 48 kHz to 16 kHz on ten seconds of audio fed in 10 ms blocks
// (as a capture delivers them), against the best-quality converters of libsamplerate
// (SRC_SINC_BEST_QUALITY) and speexdsp (quality 10) on the same samples and blocks, and its speed
// against real time.
#include "Peers.h"
#include "voice/audio/Resampler.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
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

// Times the iterations itself so that it can report the speed against real time.
template <class Convert>
void run(benchmark::State& state, const char* name, bool report, Convert convert) {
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
  if (report) {
    bench::report_figure(name, "speed against real time", kSeconds / per_iteration, "x", bench::at_least(200));
  }
}

void BM_Resample48kTo16k(benchmark::State& state) {
  Resampler resampler = new_resampler(kInputRate, 16000);
  run(state, "BM_Resample48kTo16k", true, [&](const float* block, std::vector<float>& out) {
    resample_push(resampler, std::span(block, kBlock), out);
  });
}
BENCHMARK(BM_Resample48kTo16k)->Unit(benchmark::kMillisecond);

void BM_LibsamplerateBest48kTo16k(benchmark::State& state) {
  int error = 0;
  SRC_STATE* converter = src_new(SRC_SINC_BEST_QUALITY, 1, &error);
  if (!converter) return state.SkipWithError("src_new failed");
  std::vector<float> chunk(kBlock);
  run(state, "BM_LibsamplerateBest48kTo16k", false, [&](const float* block, std::vector<float>& out) {
    SRC_DATA data{};
    data.data_in = block;
    data.input_frames = kBlock;
    data.data_out = chunk.data();
    data.output_frames = static_cast<long>(chunk.size());
    data.src_ratio = 16000.0 / kInputRate;
    data.end_of_input = 0;
    if (src_process(converter, &data) == 0) out.insert(out.end(), chunk.begin(), chunk.begin() + data.output_frames_gen);
  });
  src_delete(converter);
}
BENCHMARK(BM_LibsamplerateBest48kTo16k)->Unit(benchmark::kMillisecond);

void BM_SpeexQuality10_48kTo16k(benchmark::State& state) {
  int error = 0;
  SpeexResamplerState* converter = speex_resampler_init(1, kInputRate, 16000, 10, &error);
  if (!converter) return state.SkipWithError("speex_resampler_init failed");
  speex_resampler_skip_zeros(converter);
  std::vector<float> chunk(kBlock);
  run(state, "BM_SpeexQuality10_48kTo16k", false, [&](const float* block, std::vector<float>& out) {
    spx_uint32_t in_len = kBlock;
    spx_uint32_t out_len = static_cast<spx_uint32_t>(chunk.size());
    if (speex_resampler_process_float(converter, 0, block, &in_len, chunk.data(), &out_len) == RESAMPLER_ERR_SUCCESS) {
      out.insert(out.end(), chunk.begin(), chunk.begin() + out_len);
    }
  });
  speex_resampler_destroy(converter);
}
BENCHMARK(BM_SpeexQuality10_48kTo16k)->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_Resample48kTo16k", "BM_LibsamplerateBest48kTo16k", bench::time_at_most(2));
LUMO_COMPARE("BM_Resample48kTo16k", "BM_SpeexQuality10_48kTo16k", bench::time_at_most(2));

}  // namespace
}  // namespace lumo::voice::audio
