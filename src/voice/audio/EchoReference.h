// What the microphone side shares with the speaker: the echo reference (the speaker's output at
// 16 kHz with its count of samples ever appended), the time the speaker was last audible, the count
// of the echo reference's readers, the speaker lag figures and the speaker generation.
#pragma once

#include "voice/audio/ReplyAudio.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace lumo::voice::audio {

// The speaker's played signal, mono at 16,000 Hz, for the echo canceller. The speaker's callback
// appends (`append_echo_reference`); the microphone worker takes samples out and the pipeline
// trims it when it opens the microphone, all under `lock`. It never holds more than kMaxSamples.
struct EchoReference {
  static constexpr std::size_t kMaxSamples = 32000;  // 2 s
  EchoReference() { samples.reserve(kMaxSamples); }
  std::mutex lock;
  SampleQueue samples;  // guarded by lock
  // Samples ever appended. Written under `lock`; read without it by the capture, which stamps
  // each block with it.
  std::atomic<std::uint64_t> appended{0};
};

// Appends `samples` under the echo reference's lock (blocking: the worker holds it only while it
// copies samples out) and drops the oldest down to kMaxSamples. Returns the number dropped.
std::size_t append_echo_reference(EchoReference& reference, std::span<const float> samples);

// The speaker's output latency figures, in ms. The speaker thread sets all three when it opens a
// stream (`classify_speaker_device`); the data callback fixes the estimate after 20 callbacks. The
// microphone worker aligns the canceller's far end by `lag_ms`.
struct SpeakerLag {
  std::atomic<std::uint64_t> lag_ms{0};       // the estimate, never below the floor
  std::atomic<std::uint64_t> measured_ms{0};  // the average the stream's own clock gave; 0 until then
  std::atomic<std::uint64_t> floor_ms{0};     // the allowance of the speaker's kind
  // The delay the echo canceller measured, -1 until it is known; published by the speech gate.
  std::atomic<std::int64_t> canceller_delay_ms{-1};
};

// The speaker side's values that live for the process (the app owns one).
struct SpeakerEchoState {
  SpeakerLag lag;
  // Readers of the echo reference: the microphone pipeline raises it while an in-process canceller
  // listens; only then does the speaker count what the 2 s cap drops.
  std::atomic<std::uint32_t> reference_readers{0};
  // Raised by the speaker thread after each successful open; the microphone pipeline watches it.
  std::atomic<std::uint64_t> speaker_generation{0};
  // The name of the speaker last opened (empty when it had none), under its own lock.
  std::mutex speaker_name_lock;
  std::string speaker_name;
};

// Unix ms at which the speaker last played audible sound (0 = never); one per voice run.
using SpeakerAudibleTime = std::atomic<std::uint64_t>;

}  // namespace lumo::voice::audio
