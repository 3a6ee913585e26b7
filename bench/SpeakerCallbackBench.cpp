// The speaker's data callback on the audio thread: one 10 ms buffer of 48 kHz stereo filled from
// the 24 kHz reply queue, with the 2 ms delay line, fades at every start and end of speech, the
// counts and the echo reference, converted to the device's format. A counting operator new shows
// it allocates nothing once its buffers are made, and its p99 must stay under 1 ms. The peer is a
// bare copy loop of the same samples into the same buffer. The callback between replies, with
// nothing queued, is measured too.
#include "Peers.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "voice/audio/SpeakerPlayback.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// The replaced operator delete frees with free() what the replaced operator new took with malloc();
// g++ sees only the standard pairing and warns where it inlines them together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<bool> g_speaker_counting{false};
std::atomic<std::uint64_t> g_speaker_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_speaker_counting.load(std::memory_order_relaxed)) g_speaker_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace lumo::voice::audio {

namespace {

constexpr std::size_t kSpeakerFrames = 480;  // 10 ms at 48 kHz
constexpr std::size_t kSpeakerChannels = 2;

struct SpeakerBenchRig {
  std::atomic<bool> hold{false};
  std::atomic<bool> silent{false};
  std::atomic<std::uint8_t> echo_on{1};
  SpeakerAudibleTime audible{0};
  EchoReference reference;
  ReplyAudio reply;
  PlaybackStats stats;
  SpeakerEchoState echo;
  NoThreadPriority priority;
  std::vector<float> speech;  // a 1 s phrase at 24 kHz, then the queue runs dry for 100 ms
  std::size_t callbacks = 0;

  SpeakerBenchRig() {
    echo.reference_readers.store(1);
    speech.resize(24000);
    for (std::size_t i = 0; i < speech.size(); ++i) {
      speech[i] = 0.6f * static_cast<float>(std::sin(static_cast<double>(i) * 0.07) * std::sin(static_cast<double>(i) * 0.0011));
    }
    reply.samples.reserve(4 * speech.size());
  }
  PlaybackHandles handles() {
    return PlaybackHandles{hold, silent, echo_on, audible, reference, reply, stats, echo,
                           base::Clock::system(), base::Logger::standard(), priority};
  }
  // Keeps the reply coming in phrases with pauses between them, so the fades and gaps run too.
  void feed() {
    if (callbacks++ % 110 == 0) {
      std::lock_guard held(reply.lock);
      reply.samples.push_back(speech);
    }
  }
};

double callback_percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void run_speaker_callback_bench(benchmark::State& state, platform::SampleFormat format, const char* name,
                                bool idle = false) {
  SpeakerBenchRig rig;
  auto playback = std::make_shared<PlaybackState>(rig.handles(), 48000.0, kSpeakerChannels);
  auto callback = speaker_data_callback(playback, SpeakerLagTracker{}, format);
  std::vector<std::uint8_t> device(kSpeakerFrames * kSpeakerChannels * 4);
  std::vector<double> times;
  times.reserve(1 << 20);
  // Warm-up: the first buffers make the callback's own buffers and log the thread's priority.
  for (int i = 0; i < 200; ++i) {
    if (!idle) rig.feed();
    platform::AudioBuffer buffer{device.data(), kSpeakerFrames * kSpeakerChannels, format};
    callback(buffer, {});
  }
  // The counter must see an allocation it is shown, or its 0 below would mean nothing.
  g_speaker_allocations.store(0);
  g_speaker_counting.store(true);
  benchmark::DoNotOptimize(std::make_unique<std::vector<float>>(16));
  g_speaker_counting.store(false);
  if (g_speaker_allocations.load() == 0) {
    state.SkipWithError("the counting operator new is not in use");
    return;
  }
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    if (!idle) rig.feed();
    platform::AudioBuffer buffer{device.data(), kSpeakerFrames * kSpeakerChannels, format};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    g_speaker_allocations.store(0);
    g_speaker_counting.store(true);
    const auto start = std::chrono::steady_clock::now();
    callback(buffer, {.callback_ns = now, .buffer_ns = now + 20'000'000});
    const auto end = std::chrono::steady_clock::now();
    g_speaker_counting.store(false);
    allocations += g_speaker_allocations.load();
    benchmark::DoNotOptimize(device.data());
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    if (times.size() < times.capacity()) times.push_back(seconds * 1000.0);
  }
  bench::report_figure(name, "p99 of one 10 ms buffer", callback_percentile(times, 0.99), "ms", bench::at_most(1.0));
  bench::report_figure(name, "allocations in the callback", static_cast<double>(allocations), "",
                       bench::at_most(0.0));
}

}  // namespace

static void BM_SpeakerCallback(benchmark::State& state) {
  run_speaker_callback_bench(state, platform::SampleFormat::F32, "BM_SpeakerCallback");
}
BENCHMARK(BM_SpeakerCallback)->UseManualTime();

static void BM_SpeakerCallbackI16(benchmark::State& state) {
  run_speaker_callback_bench(state, platform::SampleFormat::I16, "BM_SpeakerCallbackI16");
}
BENCHMARK(BM_SpeakerCallbackI16)->UseManualTime();

// Between replies: the queue empty, the stream in the sound server's usual format.
static void BM_SpeakerCallbackIdleI16(benchmark::State& state) {
  run_speaker_callback_bench(state, platform::SampleFormat::I16, "BM_SpeakerCallbackIdleI16", true);
}
BENCHMARK(BM_SpeakerCallbackIdleI16)->UseManualTime();

// The peer: the same 24 kHz samples copied into the same stereo buffer, each twice, and nothing
// else.
static void BM_SpeakerPlainCopy(benchmark::State& state) {
  SpeakerBenchRig rig;
  std::vector<float> device(kSpeakerFrames * kSpeakerChannels);
  std::size_t at = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t j = 0; j < kSpeakerFrames; ++j) {
      const float x = rig.speech[(at + j / 2) % rig.speech.size()];
      device[j * 2] = x;
      device[j * 2 + 1] = x;
    }
    at += kSpeakerFrames / 2;
    benchmark::DoNotOptimize(device.data());
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_SpeakerPlainCopy)->UseManualTime();

// The peer between replies: the same buffer of 16-bit samples set to silence, and nothing else.
static void BM_SpeakerPlainSilence(benchmark::State& state) {
  std::vector<std::int16_t> device(kSpeakerFrames * kSpeakerChannels, 1);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::memset(device.data(), 0, device.size() * sizeof(std::int16_t));
    benchmark::DoNotOptimize(device.data());
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_SpeakerPlainSilence)->UseManualTime();

LUMO_COMPARE("BM_SpeakerCallback", "BM_SpeakerPlainCopy");
LUMO_COMPARE("BM_SpeakerCallbackI16", "BM_SpeakerPlainCopy");
LUMO_COMPARE("BM_SpeakerCallbackIdleI16", "BM_SpeakerPlainSilence");

}  // namespace lumo::voice::audio
