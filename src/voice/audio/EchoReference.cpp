#include "voice/audio/EchoReference.h"

namespace lumo::voice::audio {

std::size_t append_echo_reference(EchoReference& reference, std::span<const float> samples) {
  std::lock_guard held(reference.lock);
  reference.appended.fetch_add(samples.size(), std::memory_order_release);
  // The oldest go first, so the ring never grows past the cap it was made with.
  std::size_t dropped = 0;
  if (samples.size() > EchoReference::kMaxSamples) {
    dropped = samples.size() - EchoReference::kMaxSamples + reference.samples.size();
    reference.samples.clear();
    samples = samples.subspan(samples.size() - EchoReference::kMaxSamples);
  } else if (reference.samples.size() + samples.size() > EchoReference::kMaxSamples) {
    dropped = reference.samples.drop_front(reference.samples.size() + samples.size() - EchoReference::kMaxSamples);
  }
  reference.samples.push_back(samples);
  return dropped;
}

}  // namespace lumo::voice::audio
