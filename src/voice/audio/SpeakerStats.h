// The playback counters of the voice's replies, shared by the speaker's callback, the speaker
// thread (which takes them when a reply has played), the live session and the microphone worker.
// Every field is atomic: adds, exchanges, and maxima and minima by compare-and-swap.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>

namespace lumo::voice::audio {

struct PlaybackStats {
  static constexpr std::uint64_t kNoBacklog = std::numeric_limits<std::uint64_t>::max();

  std::atomic<std::uint64_t> frames_played{0};     // frames that carried reply audio
  std::atomic<std::uint64_t> gap_total_ms{0};
  std::atomic<std::uint64_t> longest_gap_ms{0};
  std::atomic<std::uint64_t> worst_late_callback_us{0};
  // The time between late callbacks and the ones before them, summed and never reset: the
  // microphone worker reads from its growth that the speaker stalled, and for how long.
  std::atomic<std::uint64_t> late_callback_total_us{0};
  std::atomic<std::uint64_t> smallest_backlog_ms{kNoBacklog};  // kNoBacklog: none seen
  std::atomic<std::uint64_t> largest_backlog_ms{0};
  std::atomic<std::uint64_t> dropped{0};               // 24 kHz samples the live session discarded
  std::atomic<std::uint64_t> echo_reference_dropped{0};  // 16 kHz samples
  std::atomic<std::uint64_t> worst_slow_frame_us{0};   // the microphone worker's slowest canceller frame
  std::atomic<std::uint64_t> audio_ended_at{0};        // Unix ms; 0 while playing or after a cut
  std::atomic<std::uint64_t> last_audio_at{0};         // Unix ms
  std::atomic<std::uint32_t> device_rate{0};
  std::atomic<std::uint32_t> gaps{0};
  std::atomic<std::uint32_t> late_chunks{0};  // reply audio that came within 400 ms after the speaker ran dry
  std::atomic<std::uint32_t> late_callbacks{0};
  std::atomic<std::uint32_t> lock_misses{0};
  std::atomic<std::uint32_t> edges_faded{0};
  std::atomic<std::uint32_t> loudest_edge_bits{0};  // a non-negative float's bit pattern
  std::atomic<std::uint32_t> slow_frames{0};        // canceller frames over 10 ms
  std::atomic<std::uint8_t> cut{0};  // the live session emptied the queue because the model was interrupted
};

template <typename T>
void atomic_max(std::atomic<T>& value, T candidate) {
  T seen = value.load(std::memory_order_relaxed);
  while (seen < candidate && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
  }
}

template <typename T>
void atomic_min(std::atomic<T>& value, T candidate) {
  T seen = value.load(std::memory_order_relaxed);
  while (candidate < seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
  }
}

// Non-negative floats order as their bit patterns do, so the loudest edge keeps its maximum so.
inline void atomic_max_level(std::atomic<std::uint32_t>& bits, float level) {
  atomic_max(bits, std::bit_cast<std::uint32_t>(level < 0.0f ? -level : level));
}

inline float level_from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

}  // namespace lumo::voice::audio
