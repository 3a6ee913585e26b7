/*
 * Keeps a few echo cancellers for recently used device pairs, so that returning to a pair can skip
 * building and adapting a new one. Taking one removes it from the list, which gives the caller
 * sole ownership until it is parked again; when nothing matches, a new one is built outside the
 * lock. Both paths first sweep out expired entries and move them to a local list, whose
 * destructors run once the lock is released. The hardware test serves only newly built cancellers.
 */
#include "voice/audio/CancellerStore.h"

#include "base/Text.h"
#include "platform/AudioDevices.h"

#include <algorithm>

namespace lumo::voice::audio {

CancellerStore::CancellerStore(base::Clock& clock, platform::AudioSystem& audio, base::Logger& logger)
    : m_clock(clock), m_audio(audio), m_logger(logger) {}

// Copies the keys under the lock, so the result is a snapshot that may be out of date as soon as
// it returns.
std::vector<CancellerStore::ParkedKey> CancellerStore::parked() const {
  std::lock_guard lock(m_mutex);
  std::vector<ParkedKey> keys;
  for (const ParkedCanceller& entry : m_entries) {
    keys.push_back({entry.capture_id, entry.render_id, entry.pairing, entry.parked_at, entry.canceller.id});
  }
  return keys;
}

bool parked_canceller_matches(const ParkedCanceller& entry, std::string_view capture_id, std::string_view render_id,
                              std::uint8_t pairing) {
  return entry.pairing == pairing && base::equals_ignoring_ascii_case(entry.capture_id, capture_id) &&
         base::equals_ignoring_ascii_case(entry.render_id, render_id);
}

// An entry for the same pair is refused whatever its age, which keeps a pair from being parked
// twice.
bool warm_cache_keep_on_store(const ParkedCanceller& entry, std::string_view capture_id, std::string_view render_id,
                              std::uint8_t pairing, std::uint64_t now) {
  return !parked_canceller_matches(entry, capture_id, render_id, pairing) && warm_cache_keep_on_open(entry, now);
}

bool warm_cache_keep_on_open(const ParkedCanceller& entry, std::uint64_t now) {
  // The limit is inclusive: an entry aged 600000 ms stays, and one aged 600001 ms goes.
  return base::ms_since(now, entry.parked_at) <= kParkedCancellerMaxAgeMs;
}

// Moves the entries `keep` refuses into `released`, keeping the order of the others.
template <class Keep>
static void sweep(std::vector<ParkedCanceller>& entries, std::vector<ParkedCanceller>& released, Keep keep) {
  // Despite its name, `kept` marks the first refused entry. The partition must be stable because
  // the list is ordered newest first and the size limit drops from the back. The refused entries
  // are moved out before the erase, so it destroys only emptied shells.
  auto kept = std::stable_partition(entries.begin(), entries.end(), keep);
  std::move(kept, entries.end(), std::back_inserter(released));
  entries.erase(kept, entries.end());
}

std::optional<EchoCanceller> take_echo_canceller(CancellerStore& store, std::string_view capture_id,
                                                 std::string_view render_id, std::uint8_t pairing) {
  // A pair with an unknown id is never looked up, just as it is never parked, so it gets a new
  // canceller each time.
  if (!capture_id.empty() && !render_id.empty()) {
    // Released after the lock: a canceller's teardown is no list operation.
    std::vector<ParkedCanceller> released;
    std::unique_lock lock(store.m_mutex);
    const std::uint64_t now = store.m_clock.now_unix_ms();
    sweep(store.m_entries, released, [&](const ParkedCanceller& e) { return warm_cache_keep_on_open(e, now); });
    auto found = std::find_if(store.m_entries.begin(), store.m_entries.end(), [&](const ParkedCanceller& e) {
      return parked_canceller_matches(e, capture_id, render_id, pairing);
    });
    if (found != store.m_entries.end()) {
      // Moved out and erased under the same lock, so two callers can't receive the same canceller.
      EchoCanceller canceller = std::move(found->canceller);
      store.m_entries.erase(found);
      lock.unlock();
      canceller.reused = true;
      return canceller;
    }
  }
  // Reached with the lock released, so slow device queries and the build don't hold up other users
  // of the store. The id is drawn before the result is known, so a failed build leaves a gap in
  // the numbers.
  const bool clock_drift =
      on_different_hardware(device_identity(store.m_audio, capture_id), device_identity(store.m_audio, render_id));
  Result<EchoCanceller> built = EchoCanceller::create(clock_drift, store.next_canceller_id());
  if (!built) {
    store.m_logger.line("[voice] " + built.error().message());
    return std::nullopt;
  }
  return std::move(*built);
}

void park_echo_canceller(CancellerStore& store, std::string_view capture_id, std::string_view render_id,
                         std::uint8_t pairing, EchoCanceller canceller) {
  if (capture_id.empty() || render_id.empty()) return;
  // Declared before the lock guard, so it is destroyed after it and the cancellers are torn down
  // with the store unlocked.
  std::vector<ParkedCanceller> released;
  std::lock_guard lock(store.m_mutex);
  const std::uint64_t now = store.m_clock.now_unix_ms();
  sweep(store.m_entries, released, [&](const ParkedCanceller& e) {
    return warm_cache_keep_on_store(e, capture_id, render_id, pairing, now);
  });
  store.m_entries.insert(store.m_entries.begin(), ParkedCanceller{std::move(canceller), std::string(capture_id),
                                                                   std::string(render_id), pairing, now});
  // With B and A parked, adding C gives C, B, A, and the limit of two then drops A, the oldest.
  while (store.m_entries.size() > kParkedCancellerLimit) {
    released.push_back(std::move(store.m_entries.back()));
    store.m_entries.pop_back();
  }
}

DeviceIdentity device_identity(platform::AudioSystem& audio, std::string_view endpoint_id) {
  DeviceIdentity identity;
  if (endpoint_id.empty()) return identity;
  if (std::optional<platform::AudioEndpointProps> props = audio.endpoint_properties(endpoint_id)) {
    identity.enumerator = props->enumerator.value_or("");
  }
  // The device layer gives no container id: two endpoints on one bus then count as one piece of
  // hardware, and their canceller runs without drift compensation.
  return identity;
}

bool on_different_hardware(const DeviceIdentity& capture, const DeviceIdentity& render) {
  // An unknown bus on either side answers false, so compensation is turned on only by a known
  // difference.
  if (capture.enumerator.empty() || render.enumerator.empty()) return false;
  // "USB" against "HDAUDIO" ends here with true. Past this line both are on the same bus, so
  // testing one of them for HD Audio is enough.
  if (!base::equals_ignoring_ascii_case(capture.enumerator, render.enumerator)) return true;
  if (base::equals_ignoring_ascii_case(capture.enumerator, "hdaudio")) return false;
  if (!capture.container_id || !render.container_id) return false;
  return !base::equals_ignoring_ascii_case(*capture.container_id, *render.container_id);
}

}  // namespace lumo::voice::audio
