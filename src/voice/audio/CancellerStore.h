// The set-aside echo cancellers: when the microphone or the speaker changes, the canceller built
// for the old pair of devices is parked for up to ten minutes and handed back, already adapted,
// if the same pair returns. Also the test of whether two devices are one piece of hardware, which
// decides the canceller's clock-drift compensation.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "voice/audio/EchoCanceller.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class AudioSystem;
}

namespace lumo::voice::audio {

// A parked canceller with the devices it was built for and when it was parked.
struct ParkedCanceller {
  EchoCanceller canceller;
  std::string capture_id;
  std::string render_id;
  std::uint8_t pairing = 0;     // chosen by the caller, part of the match
  std::uint64_t parked_at = 0;  // Unix ms; 0 when the clock read earlier
};

inline constexpr std::uint64_t kParkedCancellerMaxAgeMs = 600'000;
inline constexpr std::size_t kParkedCancellerLimit = 2;

// The store every microphone pipeline shares (the app owns one). Its lock is held only for the
// list operations, never while a canceller is built; it also numbers the cancellers it builds.
class CancellerStore {
 public:
  CancellerStore(base::Clock& clock, platform::AudioSystem& audio, base::Logger& logger);

  // One higher for every canceller built, also when the microphone worker renumbers one.
  std::uint64_t next_canceller_id() { return m_next_id.fetch_add(1, std::memory_order_relaxed) + 1; }

  // The pairs parked now, newest first, for a look at the store from outside (the microphone
  // worker's tests of a speaker change read it).
  struct ParkedKey {
    std::string capture_id;
    std::string render_id;
    std::uint8_t pairing;
    std::uint64_t parked_at;
    std::uint64_t canceller_id;
  };
  std::vector<ParkedKey> parked() const;

 private:
  friend std::optional<EchoCanceller> take_echo_canceller(CancellerStore&, std::string_view, std::string_view,
                                                          std::uint8_t);
  friend void park_echo_canceller(CancellerStore&, std::string_view, std::string_view, std::uint8_t,
                                  EchoCanceller);

  base::Clock& m_clock;
  platform::AudioSystem& m_audio;
  base::Logger& m_logger;
  mutable std::mutex m_mutex;
  std::vector<ParkedCanceller> m_entries;  // newest first, at most kParkedCancellerLimit
  std::atomic<std::uint64_t> m_next_id{0};
};

// A parked canceller for this pair (ids equal ignoring ASCII case, same pairing flag) younger than
// ten minutes, taken out of the store with `reused` set; else a new one with clock-drift
// compensation when the two devices are on different hardware. None when the module can't build one.
std::optional<EchoCanceller> take_echo_canceller(CancellerStore& store, std::string_view capture_id,
                                                 std::string_view render_id, std::uint8_t pairing);

// Parks `canceller` under the pair at the front of the store, replacing one parked for the same
// pair and dropping expired ones and any beyond the newest two. With either id empty the
// canceller is released.
void park_echo_canceller(CancellerStore& store, std::string_view capture_id, std::string_view render_id,
                         std::uint8_t pairing, EchoCanceller canceller);

bool parked_canceller_matches(const ParkedCanceller& entry, std::string_view capture_id, std::string_view render_id,
                              std::uint8_t pairing);

// Whether `entry` stays when a canceller is parked for the given pair at `now` (Unix ms): it is for
// another pair and at most ten minutes old.
bool warm_cache_keep_on_store(const ParkedCanceller& entry, std::string_view capture_id, std::string_view render_id,
                              std::uint8_t pairing, std::uint64_t now);
// Whether `entry` stays when the store is consulted at `now`: at most ten minutes old.
bool warm_cache_keep_on_open(const ParkedCanceller& entry, std::uint64_t now);

// What tells two endpoints' hardware apart: the bus that found the device ("USB", "PCI",
// "HDAUDIO", ...; empty when unknown) and the device container it belongs to (none when unknown).
struct DeviceIdentity {
  std::string enumerator;
  std::optional<std::string> container_id;
};

DeviceIdentity device_identity(platform::AudioSystem& audio, std::string_view endpoint_id);

// True when the two endpoints are known to be on different hardware (so their clocks may drift):
// different buses, or different containers on one bus other than HD Audio (whose endpoints share
// the machine's clock). Anything unknown counts as the same hardware.
bool on_different_hardware(const DeviceIdentity& capture, const DeviceIdentity& render);

}  // namespace lumo::voice::audio
