/*
 * Relays enter the session's pending list through queue_voice_relay and leave it by request id or
 * all together when the voice stops, with the list's lock held for each of these changes. The two
 * free functions take no lock, because they work on relays handed to them: split_gone_relays sorts
 * them by whether their chat still exists, and merge_relays makes one relay out of several.
 */
#include "voice/live/RelayQueue.h"

#include "base/Clock.h"
#include "base/Text.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "voice/audio/MicRoute.h"

#include <algorithm>

namespace lumo::voice::live {

void VoiceRelays::queue_voice_relay(std::optional<std::string> key, RelayKind kind, std::string_view text,
                                    std::uint64_t delay_ms, std::optional<ChatRef> about,
                                    std::optional<std::uint64_t> request_id) {
  const std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return;
  GeminiSession& session = m_parts.session;
  // The session's handles, the voice list and the relay list are each taken alone, in that order.
  bool running = false;
  // Copied out under the handles' lock so that it can be used after the lock is released. It stays
  // empty when the caller gave a key.
  std::optional<std::string> holder;
  {
    std::lock_guard lock(session.handles.lock);
    if (session.handles.value) {
      running = true;
      if (!key) holder = session.handles.value->mic_route.current_voice();
    }
  }
  PendingRelay relay;
  relay.request_id = request_id;
  relay.key = key ? std::move(*key) : holder ? std::move(*holder) : std::string(kRouterKey);
  relay.text = std::string(trimmed);
  relay.about = std::move(about);
  relay.ready_at = m_parts.clock.now_unix_ms() + delay_ms;
  relay.kind = kind;
  // The relay is filled in before this test because the drop report needs it too.
  if (!running) {
    m_parts.drops.report_speech_dropped(relay, m_parts.clock.now_unix_ms(), "voice_off");
    return;
  }
  // Settled before the relay is moved into the list, since its key can't be read after that.
  bool no_voice = false;
  if (relay.key != kRouterKey) {
    std::lock_guard lock(session.voices.lock);
    no_voice = std::none_of(session.voices.value.begin(), session.voices.value.end(),
                            [&](const VoiceEntry& entry) { return entry.context.key == relay.key; });
  }
  bool appended = false;
  {
    // The turn is asked about under the list's lock: a stop that marks the turn first and then
    // calls forget_voice_request is either seen here or finds the relay already in the list.
    std::lock_guard lock(session.pending_relays.lock);
    // A stopped turn's result is not news any more.
    if (!request_id || !m_parts.turns.turn_was_stopped(*request_id)) {
      session.pending_relays.value.push_back(std::move(relay));
      appended = true;
    }
  }
  if (appended && no_voice) m_parts.voices.spawn_reconcile_voices();
}

void VoiceRelays::forget_voice_request(std::uint64_t request_id) {
  std::lock_guard lock(m_parts.session.pending_relays.lock);
  std::erase_if(m_parts.session.pending_relays.value,
                [request_id](const PendingRelay& relay) { return relay.request_id == request_id; });
}

void VoiceRelays::stop_voice_for_chat() {
  std::lock_guard lock(m_parts.session.pending_relays.lock);
  std::vector<PendingRelay> taken = std::move(m_parts.session.pending_relays.value);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  m_parts.session.pending_relays.value.clear();
  for (const PendingRelay& relay : taken)
    m_parts.drops.report_speech_dropped(relay, m_parts.clock.now_unix_ms(), "voice_off");
}

PendingRelay merge_relays(std::span<const PendingRelay> relays) {
  // Key, kind, request id, chat reference and ready time all come from the first relay; the others
  // give only their text.
  PendingRelay merged = relays.front();
  std::string text;
  for (std::size_t i = 0; i < relays.size(); ++i) {
    if (i != 0) text += '\n';
    text += base::trim(relays[i].text);
  }
  merged.text = std::move(text);
  return merged;
}

SplitRelays split_gone_relays(std::vector<PendingRelay> relays, std::span<const std::string> voice_keys,
                              const platform::DataFolder& data) {
  SplitRelays split;
  for (PendingRelay& relay : relays) {
    // The store is searched only when the two cheaper tests fail.
    const bool kept = relay.key == kRouterKey ||
                      std::find(voice_keys.begin(), voice_keys.end(), relay.key) != voice_keys.end() ||
                      store::find_session_in_any_project(data, relay.key).has_value();
    (kept ? split.kept : split.gone).push_back(std::move(relay));
  }
  return split;
}

}  // namespace lumo::voice::live
