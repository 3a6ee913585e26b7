// The microphone worker's echo canceller on ten seconds of 10 ms frames (a speaker signal and its
// delayed echo at the microphone), against webrtc's audio processing module called directly on
// the same frames with the same configuration.
#include "Peers.h"
#include "voice/audio/EchoCanceller.h"

#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace lumo::voice::audio {
namespace {

constexpr std::size_t kFrames = 1000;  // 10 s

struct Signals {
  std::vector<float> far;
  std::vector<float> near;
};

// Voice-like speaker audio (harmonics of a gliding pitch, in syllables of about 200 ms) and the
// microphone hearing it 40 ms later at half its level over a quiet noise floor.
const Signals& signals() {
  static const Signals s = [] {
    Signals made;
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    const std::size_t n = kFrames * kCancellerFrame;
    made.far.resize(n);
    made.near.resize(n);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / 16000.0;
      const double pitch = 120 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
      phase += 2 * std::numbers::pi * pitch / 16000.0;
      const double envelope = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
      double voiced = 0;
      for (int h = 1; h <= 8; ++h) voiced += std::sin(h * phase) / h;
      made.far[i] = static_cast<float>(0.2 * envelope * voiced);
    }
    for (std::size_t i = 0; i < n; ++i) made.near[i] = (i >= 640 ? 0.5f * made.far[i - 640] : 0.0f) + noise(random);
    return made;
  }();
  return s;
}

void BM_EchoCanceller(benchmark::State& state) {
  auto built = EchoCanceller::create(false, 1);
  if (!built) return state.SkipWithError(built.error().message().c_str());
  EchoCanceller& canceller = *built;
  const Signals& s = signals();
  std::vector<float> raw, out;
  raw.reserve(s.near.size());
  out.reserve(s.near.size());
  for (auto _ : state) {
    raw.clear();
    out.clear();
    for (std::size_t i = 0; i < kFrames; ++i) {
      canceller.feed_far_frame(std::span<const float, kCancellerFrame>(&s.far[i * kCancellerFrame], kCancellerFrame));
      canceller.cancel_near_frame(std::span<const float, kCancellerFrame>(&s.near[i * kCancellerFrame], kCancellerFrame),
                                  raw, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["us per frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate |
                                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_EchoCanceller)->Unit(benchmark::kMillisecond);

// The peer: the module made, set up and fed as the canceller does it, with nothing around it.
void BM_WebrtcCancellerDirect(benchmark::State& state) {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  const webrtc::StreamConfig stream(16000, 1);
  if (!apm || apm->Initialize(webrtc::ProcessingConfig{{stream, stream, stream, stream}}) != 0 ||
      apm->echo_cancellation()->Enable(true) != 0 || apm->echo_cancellation()->enable_metrics(true) != 0 ||
      apm->echo_cancellation()->enable_delay_logging(true) != 0) {
    return state.SkipWithError("the module could not be set up");
  }
  const Signals& s = signals();
  std::vector<float> out(s.near.size());
  std::vector<float> scratch(kCancellerFrame);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kFrames; ++i) {
      const float* far[1] = {&s.far[i * kCancellerFrame]};
      float* far_out[1] = {scratch.data()};
      benchmark::DoNotOptimize(apm->ProcessReverseStream(far, stream, stream, far_out));
      apm->set_stream_delay_ms(0);
      const float* near[1] = {&s.near[i * kCancellerFrame]};
      float* near_out[1] = {&out[i * kCancellerFrame]};
      benchmark::DoNotOptimize(apm->ProcessStream(near, stream, stream, near_out));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["us per frame"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate |
                                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_WebrtcCancellerDirect)->Unit(benchmark::kMillisecond);

LUMO_COMPARE("BM_EchoCanceller", "BM_WebrtcCancellerDirect", bench::time_at_most(1.5));

}  // namespace
}  // namespace lumo::voice::audio
