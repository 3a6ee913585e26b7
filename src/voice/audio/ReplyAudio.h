// The reply audio queue: the voice model's spoken reply as 24 kHz mono floats behind a lock, filled
// by the voice connections and drained by the speaker's callback. SampleQueue, the float FIFO it
// is built on, also carries the speaker's echo reference.
#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace lumo::voice::audio {

// A first-in first-out queue of float samples on a ring. Reading, dropping and moving samples out
// never allocate, so the speaker's real-time callback can drain it; only a push past the capacity
// grows the ring (doubling), and shrink_to gives storage back.
class SampleQueue {
 public:
  std::size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  std::size_t capacity() const { return m_data.size(); }
  // The i-th sample from the front; i must be below size().
  float operator[](std::size_t i) const { return m_data[(m_head + i) & m_mask]; }

  void push_back(float sample);
  void push_back(std::span<const float> samples);
  // Appends each complete pair of bytes, read as a little-endian signed 16-bit sample, as that
  // sample / 32768 (a last odd byte is left out); returns how many samples it appended.
  std::size_t push_pcm16(std::string_view bytes);
  // Removes min(n, size()) samples from the front; returns how many it removed.
  std::size_t drop_front(std::size_t n);
  // Copies min(n, size()) front samples to `out` and removes them; returns how many.
  std::size_t pop_front(float* out, std::size_t n);
  // Moves min(n, size()) front samples to the back of `to` (which grows only past its capacity).
  std::size_t move_front_to(SampleQueue& to, std::size_t n);
  void clear();
  // Makes room for `samples` without a later growth.
  void reserve(std::size_t samples);
  // Brings the storage down to the smallest power of two that holds max(size(), samples).
  void shrink_to(std::size_t samples);

 private:
  void grow_to(std::size_t samples);

  std::vector<float> m_data;  // its size is 0 or a power of two
  std::size_t m_mask = 0;
  std::size_t m_head = 0;
  std::size_t m_count = 0;
};

// The reply audio of one voice run (32-bit float, mono, 24,000 Hz). The voice connections push,
// the live session empties it when the model is interrupted, the speaker's callback drains it.
struct ReplyAudio {
  static constexpr double kRate = 24000.0;
  std::mutex lock;
  SampleQueue samples;  // guarded by lock
};

// Drops the reply audio not yet played (the model was interrupted).
void empty_reply_audio(ReplyAudio& reply_audio);

// Up to `tries` attempts to take `lock` without blocking, with a processor pause between them.
// The returned lock owns the mutex only when an attempt succeeded. The speaker's callback and its
// thread take the reply queue only this way, so neither ever waits behind the other.
std::unique_lock<std::mutex> try_lock_bounded(std::mutex& lock, int tries = 200);

}  // namespace lumo::voice::audio
