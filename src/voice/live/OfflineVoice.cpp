/*
 * Sorts failed voice connections into offline, blocked or neither and keeps the two marks that
 * record which stretch the voice is in. A failure's kind and text are judged first, the server's
 * health path can then settle whether the network or just the voice's socket is at fault, and the
 * result decides which mark to set. Setting one mark clears the other and tells the windows; a
 * finished connection clears both and reports how long the stretch lasted. Separately, a
 * generation counter under a mutex lets a network change cut short the waits in progress.
 */
#include "voice/live/OfflineVoice.h"

#include "backend/AnalyticsQueue.h"
#include "backend/HttpClient.h"
#include "base/Text.h"
#include "store/EventSink.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <memory>

namespace lumo::voice::live {

// Offline and NoAnswer count without reading the text; a Connect failure counts when its
// description holds one of the listed words, in any ASCII case. "connect: Connection refused"
// becomes "connection refused" and matches "refused".
bool network_error_kind(const ConnectionFailure& failure) {
  switch (failure.kind) {
    case ConnectionFailureKind::Offline:
    case ConnectionFailureKind::NoAnswer:
      return true;
    case ConnectionFailureKind::Connect:
      break;
    default:
      return false;
  }
  // The socket's own description of what failed (the system's words for a lookup, a refusal, a
  // timeout...), read for the network's part in it.
  constexpr std::string_view prefix = "connect: ";
  std::string_view rest = failure.message;
  if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  const std::string lower = base::ascii_lower(rest);
  // This test must come before the word search: a description saying that something answered is
  // not a network error, even if it also holds a word such as "refused".
  if (lower.find("answered") != std::string::npos) return false;
  static constexpr std::array<std::string_view, 11> words{"lookup",  "dns",           "resolve",
                                                          "unreachable", "refused", "network is down",
                                                          "not connected", "timed out", "no route",
                                                          "connection reset", "host is down"};
  for (std::string_view word : words)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// The order of the tests matters: an explicit Blocked wins whatever the other arguments say, and
// Offline needs no health check. For other network errors the check decides: a refused socket with
// `reachable` true gives blocked, with false or no value gives offline.
VoiceFailureClass classify_voice_failure(const ConnectionFailure& failure, bool network_error,
                                         std::optional<bool> reachable) {
  if (failure.kind == ConnectionFailureKind::Blocked) return {.offline = false, .blocked = true};
  if (network_error && failure.kind == ConnectionFailureKind::Offline) return {.offline = true, .blocked = false};
  if (network_error) {
    const bool answered = reachable.value_or(false);
    return {.offline = !answered, .blocked = answered};
  }
  return {};
}

bool HttpReachability::check_backend_reachable() {
  // Without a client the check can't run at all; the voice then waits as when offline, which
  // retries sooner than the wait of a blocked network would.
  backend::HttpClient* http = m_http.load();
  if (!http) return false;
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> reachable;
  };
  // Shared with the completion because this method may return at its deadline while the request is
  // still pending; a late completion then writes to memory it keeps alive itself, not to a dead
  // stack frame.
  auto answer = std::make_shared<Answer>();
  backend::HttpRequest request;
  request.url = m_api_base + "/health";
  request.timeout = std::chrono::seconds(5);
  request.max_answer_bytes = 64 * 1024;
  // Sent before the mutex is taken here, so a completion that runs at once can lock it. A failed
  // exchange and a status outside 200 to 299 both store false, which still ends the wait.
  http->send(std::move(request), [answer](backend::HttpOutcome outcome) {
    std::lock_guard guard(answer->mutex);
    answer->reachable = outcome && outcome->status >= 200 && outcome->status <= 299;
    answer->done.notify_all();
  });
  // The client ends the exchange after its own 5 s; a little more here covers a completion that
  // never runs because the program is closing.
  std::unique_lock lock(answer->mutex);
  const base::MonoTime deadline = m_clock.mono_now() + std::chrono::seconds(7);
  while (!answer->reachable) {
    // The loop absorbs wake-ups that bring no answer, and an answer stored just as the deadline
    // passes is still used.
    if (m_clock.wait_until(answer->done, lock, deadline) == std::cv_status::timeout && !answer->reachable)
      return false;
  }
  return *answer->reachable;
}

// Ends the other stretch before beginning this one, so the windows hear "off" for the old state
// before "on" for the new. The exchange lets one caller announce the end, even when several voices
// fail together.
void OfflineVoice::mark(std::atomic<std::uint64_t>& mark, std::atomic<std::uint64_t>& other, std::string_view event,
                        std::string_view other_event, std::string_view line) {
  if (other.exchange(0) != 0) m_parts.events.broadcast(other_event, R"({"on":false})");
  std::uint64_t expected = 0;
  // Succeeds only while the mark is 0, so repeated failures keep the first start time and log
  // nothing more.
  if (!mark.compare_exchange_strong(expected, m_parts.clock.now_unix_ms())) return;
  m_parts.log.line(line);
  m_parts.events.broadcast(event, R"({"on":true})");
}

void OfflineVoice::mark_voice_offline() {
  mark(m_offline_since, m_blocked_since, "lumo://voice-offline", "lumo://voice-blocked",
       "[gemini] can't reach Lumo's server — waiting for the internet");
}

void OfflineVoice::mark_voice_blocked() {
  mark(m_blocked_since, m_offline_since, "lumo://voice-blocked", "lumo://voice-offline",
       "[gemini] the network blocks the voice — Lumo's server answers, the voice's connection is refused");
}

void OfflineVoice::report_voice_offline_time() {
  struct Stretch {
    std::atomic<std::uint64_t>& since;
    std::string_view why;
    std::string_view event;
  };
  const std::array<Stretch, 2> stretches{Stretch{m_offline_since, "offline", "lumo://voice-offline"},
                                         Stretch{m_blocked_since, "blocked", "lumo://voice-blocked"}};
  for (const Stretch& stretch : stretches) {
    // Reading and clearing in one step means that of several voices connecting together, one
    // reports the stretch.
    const std::uint64_t since = stretch.since.exchange(0);
    if (since == 0) continue;
    const std::uint64_t now = m_parts.clock.now_unix_ms();
    // Unix time can be set back during a stretch; the test keeps the unsigned subtraction from
    // wrapping and gives 0 instead. Whole seconds are rounded down: 4,999 ms is reported as 4.
    const std::uint64_t seconds = now > since ? (now - since) / 1000 : 0;
    m_parts.log.line(fmt::format("[gemini] the voice is back after {} s ({})", seconds, stretch.why));
    m_parts.analytics.track_event("voice_back", nlohmann::ordered_json{{"offline_s", seconds}, {"why", stretch.why}});
    m_parts.events.broadcast(stretch.event, R"({"on":false})");
  }
}

void NetworkChangeSignal::raise(std::string_view reason) {
  if (m_marks.offline_since() != 0) m_log.line(fmt::format("[gemini] {} — trying the voice again now", reason));
  std::lock_guard guard(m_mutex);
  // Changed under the mutex, so a waiter can't miss the raise between testing the counter and
  // going to sleep.
  ++m_generation;
  m_raised.notify_all();
}

bool NetworkChangeSignal::wait_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_mutex);
  // The wait compares against the counter at its start, so a raise that came earlier doesn't end
  // it, and one raise ends every wait then in progress.
  const std::uint64_t start = m_generation;
  const base::MonoTime deadline = m_clock.mono_now() + wait;
  while (m_generation == start) {
    if (m_clock.wait_until(m_raised, lock, deadline) == std::cv_status::timeout) return m_generation != start;
  }
  return true;
}

}  // namespace lumo::voice::live
