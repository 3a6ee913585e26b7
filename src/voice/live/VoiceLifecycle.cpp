/*
 * Keeps one voice connected by running connections one after another on the calling thread. Each
 * pass of run() makes one blocking connection, reports how it ended, and turns that ending into a
 * bool: true to connect again, false to end the voice. Waiting and parking happen inside that
 * pass, so the loop itself has no delays. The failure count sets the length of the waits, and the
 * held item and the handed-over queue carry what was posted between two connections into the next
 * one. The stop flag is looked at before each connection and at least every half second while
 * waiting or parked.
 */
#include "voice/live/VoiceLifecycle.h"

#include "backend/AnalyticsQueue.h"
#include "base/Text.h"
#include "store/EventSink.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/VoiceAddress.h"
#include "voice/live/OfflineVoice.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

// In this file it only appears in park()'s log text; the connection itself decides when to end
// with Park.
constexpr std::uint64_t kParkIdleSeconds = 60;
// A connection that ends sooner than this after its set-up is a failure for the back-off, however
// cleanly it ended: a relay that closes every connection at once must not be reconnected to
// without pause.
constexpr std::uint64_t kShortConnectionMs = 10'000;
// At most one reconnection at once for the server's asking per this long; the next ones back off.
constexpr std::chrono::minutes kImmediateRefreshSpacing{1};
// The longest the lifecycle goes without looking at its stop flag, waiting or parked.
constexpr std::chrono::milliseconds kStopLook{500};

// Event payloads are JSON, so a bare text has to be quoted and escaped. The text must be valid
// UTF-8, as dump() throws otherwise.
std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump();
}

// An absent text becomes an explicit null, so the key is still present in the record.
Json optional_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// What a parked voice does with an item posted to it.
enum class Parked : std::uint8_t { Drop, Note, Wake };

Parked parked_item(const VoiceOutbound& item) {
  switch (item.kind) {
    case VoiceOutbound::Kind::ActivityEnd:
      return Parked::Drop;
    case VoiceOutbound::Kind::Json: {
      // Parsed with exceptions off: a malformed payload gives a discarded value, which is not an
      // object, and so wakes the voice like any other message.
      const Json message = Json::parse(item.payload, nullptr, false);
      return message.is_object() && message.contains("clientContent") ? Parked::Note : Parked::Wake;
    }
    default:
      return Parked::Wake;
  }
}

class Lifecycle {
 public:
  // Keeps references to all four arguments, so they must outlive the object, and `stop` must not
  // be null because it is dereferenced here.
  Lifecycle(const VoiceLifecycleParts& parts, const VoiceContext& context, const std::string& system_instruction,
            const std::shared_ptr<std::atomic<bool>>& stop)
      : m_parts(parts),
        m_context(context),
        m_instruction(system_instruction),
        m_stop_flag(stop),
        m_stop(*stop),
        m_router(context.key == kRouterKey) {}

  void run() {
    while (!m_stop.load()) {
      if (!connect_once()) break;
    }
    emit_state_idle();
  }

 private:
  // One connection and what follows it; false when the voice ends.
  bool connect_once() {
    // The held items and the queue are moved out of the members, so exactly one connection gets
    // them and a later one can't send them twice. The report is kept as a member because its
    // figures are read after the call and its seed level carries over to the next try.
    ConnectionInputs inputs{.system_instruction = m_instruction,
                            .stop = m_stop_flag,
                            .context = m_context,
                            .resume_handle = resume_handle(),
                            .held = std::exchange(m_held, {}),
                            .handed_over = std::exchange(m_handed_over, nullptr),
                            .report = m_report};
    ConnectionOutcome outcome = m_parts.connector.run_voice_connection(std::move(inputs));
    const std::uint64_t connected_ms = m_report.connected_ms;
    Json record{{"what", outcome ? std::string(connection_end_word(*outcome)) : std::string("error")},
                {"router", m_router},
                {"up_ms", connected_ms}};
    if (outcome) {
      record["code"] = nullptr;
      record["status"] = nullptr;
    } else {
      VoiceFailure kind = voice_failure_kind(outcome.error());
      record["code"] = kind.kind;
      record["status"] = kind.status ? Json(*kind.status) : Json(nullptr);
    }
    // Reported before the outcome is acted on, so failures and refusals get their record too, and
    // it precedes the "retry_wait" or "wake" record that may follow.
    m_parts.side.report_voice_conn(record);
    if (!outcome) return failure(outcome.error(), connected_ms);
    switch (outcome->kind) {
      case ConnectionEnd::Kind::Closed:
        if (m_stop.load()) return false;  // closed because the voice was stopped: nothing to wait for
        if (connected_ms < kShortConnectionMs) return back_off("closed right after its set-up", connected_ms);
        // Only a connection that lasted clears the count: one closed after 4 s adds a failure and
        // backs off, one closed after 10 s or more starts over and waits 500 ms.
        m_failures = 0;
        return wait(500, false);
      case ConnectionEnd::Kind::Park:
        return park();
      case ConnectionEnd::Kind::Refresh: {
        const base::MonoTime now = m_parts.clock.mono_now();
        // If a refresh at 0 s reconnects at once, one at 30 s backs off and one at 60 s is
        // immediate again. The refresh that backs off doesn't move the mark, so the minute counts
        // from the last immediate one.
        const bool at_once = !m_last_immediate_refresh || now - *m_last_immediate_refresh >= kImmediateRefreshSpacing;
        if (at_once) m_last_immediate_refresh = now;
        // Done before any back-off wait, so that what is posted during the wait lands in the new
        // queue and reaches the next connection.
        refresh(at_once);
        return at_once ? true : back_off("asked to reconnect again within a minute", connected_ms);
      }
      case ConnectionEnd::Kind::Stopped:
        refused(outcome->refusal.value_or(VoiceRefusal{}));
        return false;
    }
    return true;
  }

  // A connection that ended without a failure, yet too soon to reconnect at once: waits as the
  // failure count says.
  bool back_off(std::string_view why, std::uint64_t connected_ms) {
    // Counted before the wait is chosen: the first such ending waits 500 ms, the second in a row 1
    // s, and from the third on 60 s.
    ++m_failures;
    log(fmt::format("connection {} ({}, up {} s) — waiting before the next", why, m_failures, connected_ms / 1000));
    return wait(failure_wait_ms(m_failures), false);
  }

  // Turns an error into a wait: it counts the failure, classifies it, may lighten the seed,
  // reports it, and then waits by its class. Returns false only when the voice was stopped
  // meanwhile.
  bool failure(const ConnectionFailure& error, std::uint64_t connected_ms) {
    // A connection that stayed up 10 s or more starts a new row at 1, not 0, because this failure
    // is itself the first of that row.
    m_failures = connected_ms < 10'000 ? m_failures + 1 : 1;
    const bool network = network_error_kind(error);
    std::optional<bool> reachable;
    // The backend is asked only when a network error leaves open whether the device or the path to
    // the server is at fault; otherwise `reachable` stays empty and is reported as null.
    if (network && error.kind != ConnectionFailureKind::Offline)
      reachable = m_parts.reachability.check_backend_reachable();
    const VoiceFailureClass kind = classify_voice_failure(error, network, reachable);
    const std::string seed =
        m_report.seed_bytes != 0
            ? fmt::format(", seed {} KB, {} images", m_report.seed_bytes / 1024, m_report.seed_images)
            : std::string();
    log(fmt::format("connection ended ({}, up {} s{}): {}", m_failures, connected_ms / 1000, seed, error.message));
    // Lightens the seed only when it may be the cause: the session never came up, a seed was sent,
    // and neither being offline nor the connect phase explains the failure. The level is raised to
    // 2 at most, and nothing in this class lowers it again.
    if (!kind.offline && connected_ms == 0 && m_report.seed_bytes != 0 && !connect_phase_failure(error.kind) &&
        m_report.seed_level <= 1) {
      ++m_report.seed_level;
      log(fmt::format("the seeded session died at once — next try with a lighter seed (level {})",
                      m_report.seed_level));
    }
    // Offline and blocked failures are reported only as the first of a row, so a long outage
    // retried every 30 s doesn't fill the analytics. Other failures are reported each time.
    if (!((kind.offline || kind.blocked) && m_failures > 1)) report_failure(error, kind, reachable);
    emit_state_idle();
    // Tested before `blocked`, so offline wins if both are set. These two waits end early on a
    // network change, since that may be what cures them; the wait for other failures runs its full
    // length.
    if (kind.offline) {
      m_parts.offline.mark_voice_offline();
      return wait(offline_wait_ms(m_failures), true);
    }
    if (kind.blocked) {
      m_parts.offline.mark_voice_blocked();
      return wait(failure_wait_ms(m_failures), true);
    }
    m_parts.events.broadcast("lumo://voice-error", json_string(voice_status_text(error)));
    return wait(failure_wait_ms(m_failures), false);
  }

  void report_failure(const ConnectionFailure& error, const VoiceFailureClass& kind, std::optional<bool> reachable) {
    m_parts.analytics.track_event("voice_error",
                                  Json{{"kind", "connection"}, {"where", "voice"}, {"attempt", m_failures}});
    const VoiceFailure failure = voice_failure_kind(error);
    const std::optional<NetworkBlockInfo>& facts = m_report.block;
    Json props{{"attempt", m_failures},
               {"status", failure.status ? Json(*failure.status) : Json(nullptr)},
               {"router", m_router},
               {"offline", kind.offline},
               {"seed_kb", m_report.seed_bytes / 1024},
               {"images", m_report.seed_images},
               {"lite", m_report.seed_level},
               {"reason", optional_json(close_reason_slug(error))},
               {"blocked", kind.blocked},
               {"health_ok", reachable ? Json(*reachable) : Json(nullptr)},
               {"ours", facts ? Json(facts->ours) : Json(nullptr)},
               {"server", facts ? optional_json(facts->server) : Json(nullptr)},
               {"gateway", facts ? optional_json(facts->gateway) : Json(nullptr)}};
    m_parts.analytics.track_error("voice", failure.kind, false, props);
  }

  // Waits before the next connection; false when the voice ends meanwhile. The stop flag is
  // looked at every half second, also in a wait that the network can't cut short.
  bool wait(std::uint64_t wait_ms, bool interruptible) {
    m_parts.side.report_voice_conn(
        Json{{"what", "retry_wait"}, {"router", m_router}, {"ms", wait_ms}, {"offline", interruptible}});
    if (m_stop.load()) return false;
    const base::MonoTime end = m_parts.clock.mono_now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      const base::MonoTime now = m_parts.clock.mono_now();
      if (now >= end) break;
      // A wait of 1200 ms runs as slices of 500, 500 and 200 ms, with the stop flag looked at
      // after each.
      const auto slice = std::min<std::chrono::nanoseconds>(end - now, kStopLook);
      if (interruptible) {
        // Rounded up to whole milliseconds: a remainder under 1 ms would otherwise become a wait
        // of zero and the loop would spin until `end`.
        if (m_parts.network.wait_for(std::chrono::ceil<std::chrono::milliseconds>(slice))) break;
      } else {
        m_parts.clock.sleep_for(slice);
      }
      if (m_stop.load()) return false;
    }
    // Leaving the loop through a network change or at the end time skips the check inside it, so
    // the flag is read once more.
    return !m_stop.load();
  }

  // Returns a copy, so the link's lock isn't held while the connection runs.
  std::optional<std::string> resume_handle() {
    VoiceLink& link = m_context.link();
    std::lock_guard guard(link.resume_handle.lock);
    return link.resume_handle.value;
  }

  // The next connection then starts a new session instead of resuming the old one.
  void clear_resume_handle() {
    VoiceLink& link = m_context.link();
    std::lock_guard guard(link.resume_handle.lock);
    link.resume_handle.value.reset();
  }

  std::size_t conversation_line_count() {
    auto& lines = m_context.cells->conversation_lines;
    std::lock_guard guard(lines.lock);
    return lines.value.size();
  }

  // A new queue that everything posted to the voice lands in from now on, the microphone's speech
  // too when this voice holds the microphone.
  OutboundSender new_queue() {
    auto queue = std::make_shared<OutboundQueue>();
    {
      VoiceLink& link = m_context.link();
      std::lock_guard guard(link.outbound.lock);
      link.outbound.value = queue;
    }
    MicRoute& route = m_context.cells->mic_route;
    // A voice that doesn't hold the microphone leaves the route alone; setting it regardless would
    // touch a route that belongs to another voice.
    if (route.current_voice() == m_context.key) route.set_writer(m_context.key, queue);
    return queue;
  }

  // Stays here without a connection until an item needs the model (true), or the voice is stopped
  // or its queue closed (false). The handle is cleared first, so waking never tries to resume the
  // old session.
  bool park() {
    m_failures = 0;
    clear_resume_handle();
    log(fmt::format("idle {} s — closed; reopens with the conversation as text when needed", kParkIdleSeconds));
    m_parts.analytics.track_event("voice_park", Json{{"router", m_router}});
    emit_state_idle();
    OutboundSender queue = new_queue();
    for (;;) {
      if (m_stop.load()) return false;
      std::optional<VoiceOutbound> item = queue->recv_until(m_parts.clock, m_parts.clock.mono_now() + kStopLook);
      // No item means either that half a second passed or that the queue was closed; only the
      // latter ends the voice.
      if (!item) {
        if (queue->closed()) return false;
        continue;
      }
      // `continue` goes on to the next item of the outer loop, while `break` leaves just the
      // switch and falls into the wake-up below.
      switch (parked_item(*item)) {
        case Parked::Drop:
          continue;
        case Parked::Note:
          // The text joins the conversation without opening a connection; the next session learns
          // of it from the history.
          m_parts.side.note_sent_client_text(m_context, *item);
          continue;
        case Parked::Wake:
          break;
      }
      const std::size_t lines = conversation_line_count();
      m_parts.side.report_voice_conn(Json{{"what", "wake"}, {"router", m_router}});
      log(fmt::format("needed again — reopening with {} history lines", lines));
      m_parts.analytics.track_event("voice_wake", Json{{"router", m_router}, {"history", lines}});
      // This item is already out of the queue, so it travels separately as held, while whatever
      // was posted after it is still in the queue handed over with it.
      m_held.push_back(std::move(*item));
      m_handed_over = std::move(queue);
      return true;
    }
  }

  // A reconnection at once starts the failure count over; one that backs off keeps it.
  void refresh(bool at_once) {
    if (at_once) m_failures = 0;
    clear_resume_handle();
    OutboundSender queue = new_queue();
    m_context.cells->mic_switched->store(true);
    m_handed_over = std::move(queue);
  }

  void refused(const VoiceRefusal& refusal) {
    log(fmt::format("stopped by Lumo's server: {}", voice_refusal_log_text(refusal)));
    // The flag outlives this lifecycle, so the next start can tell that the server refused the
    // voice.
    m_parts.voice_refused.exchange(true);
    const std::string_view name = voice_refusal_name(refusal);
    m_parts.side.track_voice_stop(name);
    m_parts.analytics.track_error("voice", name, true, Json{{"router", m_router}});
    const std::string text = voice_start_refusal_texts(refusal);
    // Two events for one refusal: the first carries the reason and the message as an object, the
    // second the message alone as a JSON string.
    m_parts.events.broadcast("lumo://voice-stopped", Json{{"reason", name}, {"message", text}}.dump());
    m_parts.events.broadcast("lumo://voice-down", json_string(text));
  }

  void emit_state_idle() { m_parts.events.broadcast("lumo://voice-state", json_string("idle")); }

  void log(std::string_view text) { m_parts.log.line(fmt::format("[gemini] {} {}", m_context.key, text)); }

  const VoiceLifecycleParts& m_parts;
  const VoiceContext& m_context;
  const std::string& m_instruction;
  const std::shared_ptr<std::atomic<bool>>& m_stop_flag;
  const std::atomic<bool>& m_stop;
  const bool m_router;
  std::uint32_t m_failures = 0;
  // Empty until the first immediate refresh, which is why the first one never backs off.
  std::optional<base::MonoTime> m_last_immediate_refresh;
  // What the next connection must take over, together with the queue below: filled by park(),
  // emptied when connect_once() starts. A refresh hands over a queue only.
  std::vector<VoiceOutbound> m_held;
  OutboundSender m_handed_over;
  LinkReport m_report;
};

}  // namespace

std::string_view voice_refusal_name(const VoiceRefusal& refusal) {
  switch (refusal.kind) {
    case VoiceRefusal::Kind::SignedOut:
      return "signed_out";
    case VoiceRefusal::Kind::UpdateRequired:
      return "update_required";
    case VoiceRefusal::Kind::SetupRefused:
      return "setup_refused";
  }
  return "signed_out";
}

std::string voice_start_refusal_texts(const VoiceRefusal& refusal) {
  switch (refusal.kind) {
    case VoiceRefusal::Kind::SignedOut:
      return "Sign in to use voice.";
    case VoiceRefusal::Kind::UpdateRequired:
      return "Update Lumo to use voice — it's downloading.";
    case VoiceRefusal::Kind::SetupRefused:
      return "Voice couldn't start — update Lumo. (" + refusal.detail + ")";
  }
  return {};
}

std::string voice_refusal_log_text(const VoiceRefusal& refusal) {
  switch (refusal.kind) {
    case VoiceRefusal::Kind::SignedOut:
      return "SignedOut";
    case VoiceRefusal::Kind::UpdateRequired:
      return "UpdateRequired";
    case VoiceRefusal::Kind::SetupRefused:
      break;
  }
  std::string quoted = "SetupRefused(\"";
  // Quotes and backslashes in the detail are escaped so the end of the quoted text stays clear: a
  // detail of a"b prints as SetupRefused("a\"b").
  for (char c : refusal.detail) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\")";
}

ConnectionOutcome LiveVoiceConnector::run_voice_connection(ConnectionInputs inputs) {
  // The qualifier is needed: inside the class the plain name finds this member, which hides the
  // free function.
  return live::run_voice_connection(m_parts, std::move(inputs));
}

std::string_view connection_end_word(const ConnectionEnd& end) {
  switch (end.kind) {
    case ConnectionEnd::Kind::Closed:
      return "closed";
    case ConnectionEnd::Kind::Park:
      return "park";
    case ConnectionEnd::Kind::Refresh:
      return "refresh";
    case ConnectionEnd::Kind::Stopped:
      return "stopped";
  }
  return "closed";
}

// For waits that a network change can cut short, so the steps grow gently: 1, 2, 5 and 10 s, then
// 30 s from the fifth failure on. Zero counts as one.
std::uint64_t offline_wait_ms(std::uint32_t failures) {
  switch (failures) {
    case 0:
    case 1:
      return 1000;
    case 2:
      return 2000;
    case 3:
      return 5000;
    case 4:
      return 10'000;
    default:
      return 30'000;
  }
}

// Two quick retries cover a passing fault; from the third failure in a row the wait is a full
// minute, so a lasting fault doesn't load the server.
std::uint64_t failure_wait_ms(std::uint32_t failures) {
  if (failures <= 1) return 500;
  if (failures == 2) return 1000;
  return 60'000;
}

void run_voice_lifecycle(const VoiceLifecycleParts& parts, const VoiceContext& context,
                         const std::string& system_instruction, const std::shared_ptr<std::atomic<bool>>& stop) {
  // A temporary is enough: it holds references to the arguments, and run() returns only when the
  // voice has ended.
  Lifecycle(parts, context, system_instruction, stop).run();
}

}  // namespace lumo::voice::live
