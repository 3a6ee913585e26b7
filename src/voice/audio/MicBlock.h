// One captured microphone block on its way from the capture thread to the microphone worker, and
// the shared records the two sides keep about the blocks (the talk epoch pair and the progress).
#pragma once

#include "base/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace lumo::voice::audio {

// The channel between the capture and the worker holds this many blocks; the capture never waits
// on it: a full channel drops the block and the next one that gets through carries the drop record.
inline constexpr std::size_t kMicBlockQueueCapacity = 128;

// Blocks dropped before this one because the worker's channel was full.
struct MicDropRecord {
  std::uint64_t echo_count = 0;  // the echo reference's count carried by the last dropped block
  std::uint32_t dropped = 0;     // how many were dropped in a row
};

// Flags a block carries; the capture ORs the flags of dropped blocks into the next one.
inline constexpr std::uint8_t kMicBlockResumed = 1;  // the capture restarted or discarded blocks

struct MicBlock {
  std::optional<MicDropRecord> drop_record;
  std::vector<float> samples;  // mono, at the device rate
  std::uint64_t sequence = 0;
  std::uint64_t epoch = 0;        // the talk epoch pair as it was at capture
  std::uint64_t press_epoch = 0;
  std::uint64_t echo_count = 0;   // samples ever appended to the echo reference, at capture
  std::uint64_t captured_at = 0;  // Unix ms
  std::uint64_t speaker_audible_at = 0;  // Unix ms the application's own audio was last audible; 0 never
  std::uint8_t flags = 0;                // kMicBlockResumed
  bool muted = false;                    // the microphone was muted at capture

  bool resumed() const { return (flags & kMicBlockResumed) != 0; }
};

// The talk epoch pair: the epoch grows whenever the microphone is muted or unmuted and whenever a
// talk-key press starts, ends, is dropped or cleared; the press epoch is the epoch of the press in
// progress (0 when none). A block captured under an older epoch is stale unless it belongs to the
// press still in progress.
struct TalkEpoch {
  std::atomic<std::uint64_t> epoch{0};
  std::atomic<std::uint64_t> press_epoch{0};
};

// Shared between one open of the microphone and its worker.
struct MicWorkerProgress {
  std::atomic<std::uint64_t> blocks_sent{0};     // written by the capture's hand-over
  std::atomic<std::uint64_t> blocks_handled{0};  // the sequence of the last block the worker finished
  std::atomic<bool> gone{false};                 // the worker has ended (set through mark_gone)

  // Sets `gone` and wakes wait_gone.
  void mark_gone() {
    std::lock_guard guard(m_gone_lock);
    gone.store(true);
    m_gone_changed.notify_all();
  }
  // Waits until `gone` or the monotonic `deadline` of `clock`; answers `gone`.
  bool wait_gone(base::Clock& clock, base::MonoTime deadline) {
    std::unique_lock lock(m_gone_lock);
    while (!gone.load() && clock.mono_now() < deadline) clock.wait_until(m_gone_changed, lock, deadline);
    return gone.load();
  }

 private:
  std::mutex m_gone_lock;
  std::condition_variable m_gone_changed;
};

}  // namespace lumo::voice::audio
