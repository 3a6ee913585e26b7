// Whether a failed voice connection means the computer can't reach Lumo's server (offline) or the
// network refuses the voice's socket while the server answers (blocked): the two process-wide
// marks, the windows' notices when each begins and ends, the reachability check of the server's
// health path, and the signal that ends the voice's waits early when the network changes.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "voice/live/VoiceAddress.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend {
class AnalyticsQueue;
class HttpClient;
}  // namespace lumo::backend
namespace lumo::store {
class EventSink;
}

namespace lumo::voice::live {

// Whether a connection's failure is a network error of the connect phase: no token for want of a
// network, no answer in time, or a socket failure whose description names the network.
bool network_error_kind(const ConnectionFailure& failure);

struct VoiceFailureClass {
  bool offline = false;
  bool blocked = false;
  bool operator==(const VoiceFailureClass&) const = default;
};

// Offline, blocked or neither, from the failure, whether it is a network error and (only for a
// network error that is not already Offline) whether the server answered its health path. Never
// both.
VoiceFailureClass classify_voice_failure(const ConnectionFailure& failure, bool network_error,
                                         std::optional<bool> reachable);

// Whether the server's API base answers its health path; every problem counts as unreachable.
class BackendReachability {
 public:
  virtual ~BackendReachability() = default;
  // Blocks until the answer, at most about 5 s.
  virtual bool check_backend_reachable() = 0;
};

// The check over the process's HTTP client: GET <api base>/health, 2xx within 5 s.
class HttpReachability final : public BackendReachability {
 public:
  // `http` may be null (no client could be made): then nothing is reachable. `api_base` as
  // api_base_url() gives it, no slash added.
  HttpReachability(backend::HttpClient* http, std::string api_base, base::Clock& clock)
      : m_http(http), m_api_base(std::move(api_base)), m_clock(clock) {}
  bool check_backend_reachable() override;
  // The client, once the program has made it.
  void set_client(backend::HttpClient* http) { m_http.store(http); }

 private:
  std::atomic<backend::HttpClient*> m_http;
  std::string m_api_base;
  base::Clock& m_clock;
};

// What the marks tell the rest of the program.
struct OfflineVoiceParts {
  store::EventSink& events;
  backend::AnalyticsQueue& analytics;
  base::Clock& clock;
  base::Logger& log;
};

// The offline and blocked marks, shared by every voice: Unix ms at which the stretch began, 0
// when not in it; at most one is set after any call.
class OfflineVoice {
 public:
  explicit OfflineVoice(OfflineVoiceParts parts) : m_parts(parts) {}

  // Before an offline wait: ends a blocked stretch, and begins an offline one (logged and told to
  // the windows once).
  void mark_voice_offline();
  // Before a blocked wait: the mirror image.
  void mark_voice_blocked();
  // Once a connection has finished its set-up: ends either stretch with how long it lasted.
  void report_voice_offline_time();

  std::uint64_t offline_since() const { return m_offline_since.load(); }
  std::uint64_t blocked_since() const { return m_blocked_since.load(); }

 private:
  void mark(std::atomic<std::uint64_t>& mark, std::atomic<std::uint64_t>& other, std::string_view event,
            std::string_view other_event, std::string_view line);

  OfflineVoiceParts m_parts;
  std::atomic<std::uint64_t> m_offline_since{0};
  std::atomic<std::uint64_t> m_blocked_since{0};
};

// Raised when the network changes or comes back and when the machine wakes from sleep; raising it
// wakes every voice that waits on it at that moment. Waiting never fails.
class NetworkChangeSignal {
 public:
  NetworkChangeSignal(base::Clock& clock, base::Logger& log, const OfflineVoice& marks)
      : m_clock(clock), m_log(log), m_marks(marks) {}

  // `reason`: "the network changed", "the network is back", "the computer woke from sleep".
  void raise(std::string_view reason);
  // Waits `wait` or until the next raise, whichever is first; true when raised.
  bool wait_for(std::chrono::milliseconds wait);

 private:
  base::Clock& m_clock;
  base::Logger& m_log;
  const OfflineVoice& m_marks;
  std::mutex m_mutex;
  std::condition_variable m_raised;
  std::uint64_t m_generation = 0;
};

}  // namespace lumo::voice::live
