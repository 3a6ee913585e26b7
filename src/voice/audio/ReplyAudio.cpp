/*
 * Implements the float ring behind the reply audio, and the bounded try-lock for its mutex.
 * Samples enter at head plus count and leave at the head, both wrapped by a mask, which works only
 * while the capacity is a power of two. SampleQueue does no locking itself; ReplyAudio's mutex has
 * to be held around its use there.
 */
#include "voice/audio/ReplyAudio.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace lumo::voice::audio {

// Reallocates to the power of two that holds `samples`, at least 16, and also serves shrink_to, so
// `samples` must not be below m_count. Asking for 17 gives 32.
void SampleQueue::grow_to(std::size_t samples) {
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(samples, 16));
  if (capacity == m_data.size()) return;
  std::vector<float> data(capacity);
  // The samples in at most two runs (to the ring's end, then from its start), copied whole: the
  // reply's ring grows under the lock the speaker's callback takes, which only tries it briefly.
  if (m_count != 0) {
    // With capacity 16, head 12 and count 10, the first run is 4 samples and the second the 6 at
    // the ring's start.
    const std::size_t first = std::min(m_count, m_data.size() - m_head);
    std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_head), first, data.begin());
    std::copy_n(m_data.begin(), m_count - first, data.begin() + static_cast<std::ptrdiff_t>(first));
  }
  m_data = std::move(data);
  m_mask = capacity - 1;
  m_head = 0;
}

void SampleQueue::push_back(float sample) {
  if (m_count == m_data.size()) grow_to(m_count + 1);
  m_data[(m_head + m_count) & m_mask] = sample;
  ++m_count;
}

void SampleQueue::push_back(std::span<const float> samples) {
  if (m_count + samples.size() > m_data.size()) grow_to(m_count + samples.size());
  // Computed after the growth, which changes both head and mask.
  std::size_t at = (m_head + m_count) & m_mask;
  for (float sample : samples) {
    m_data[at] = sample;
    at = (at + 1) & m_mask;
  }
  m_count += samples.size();
}

namespace {

// Little-endian signed 16-bit samples to floats, in a loop the compiler vectorises.
void pcm16_to_float(const unsigned char* in, float* out, std::size_t samples) {
  for (std::size_t i = 0; i < samples; ++i) {
    // Bytes 00 80 make 0x8000, which is -32768 as signed and gives -1.0; the largest, 32767, stays
    // just below 1.0.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
    out[i] = static_cast<float>(value) * (1.0f / 32768.0f);
  }
}

}  // namespace

std::size_t SampleQueue::push_pcm16(std::string_view bytes) {
  const std::size_t samples = bytes.size() / 2;
  if (m_count + samples > m_data.size()) grow_to(m_count + samples);
  if (samples == 0) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  // At most two runs: up to the ring's end, then from its start.
  const std::size_t at = (m_head + m_count) & m_mask;
  const std::size_t first = std::min(samples, m_data.size() - at);
  pcm16_to_float(in, m_data.data() + at, first);
  pcm16_to_float(in + 2 * first, m_data.data(), samples - first);
  m_count += samples;
  return samples;
}

std::size_t SampleQueue::drop_front(std::size_t n) {
  n = std::min(n, m_count);
  // An emptied ring restarts at index 0, so the next samples lie in one run.
  m_head = m_count == n ? 0 : (m_head + n) & m_mask;
  m_count -= n;
  return n;
}

std::size_t SampleQueue::pop_front(float* out, std::size_t n) {
  n = std::min(n, m_count);
  for (std::size_t i = 0; i < n; ++i) out[i] = (*this)[i];
  return drop_front(n);
}

std::size_t SampleQueue::move_front_to(SampleQueue& to, std::size_t n) {
  n = std::min(n, m_count);
  // Growth allocates, so a real-time caller needs `to` reserved beforehand.
  if (to.m_count + n > to.m_data.size()) to.grow_to(to.m_count + n);
  std::size_t at = (to.m_head + to.m_count) & to.m_mask;
  for (std::size_t i = 0; i < n; ++i) {
    to.m_data[at] = (*this)[i];
    at = (at + 1) & to.m_mask;
  }
  to.m_count += n;
  return drop_front(n);
}

void SampleQueue::clear() {
  m_head = 0;
  m_count = 0;
}

void SampleQueue::reserve(std::size_t samples) {
  if (samples > m_data.size()) grow_to(samples);
}

void SampleQueue::shrink_to(std::size_t samples) {
  // Queued samples are never cut off, however small the request.
  const std::size_t keep = std::max(samples, m_count);
  // Handled apart because grow_to stops at 16 and could not release the storage entirely.
  if (keep == 0) {
    m_data = {};
    m_mask = 0;
    m_head = 0;
    return;
  }
  if (std::bit_ceil(keep) < m_data.size()) grow_to(keep);
}

void empty_reply_audio(ReplyAudio& reply_audio) {
  std::lock_guard guard(reply_audio.lock);
  // Keeps the capacity, so the lock is held only for resetting two indexes.
  reply_audio.samples.clear();
}

std::unique_lock<std::mutex> try_lock_bounded(std::mutex& lock, int tries) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    std::unique_lock<std::mutex> held(lock, std::try_to_lock);
    if (held.owns_lock()) return held;
#if __has_builtin(__builtin_ia32_pause)
    __builtin_ia32_pause();
#endif
  }
  // Names the mutex without owning it, also when `tries` is 0 or less; callers must check
  // owns_lock() before touching the samples.
  return std::unique_lock<std::mutex>(lock, std::defer_lock);
}

}  // namespace lumo::voice::audio
