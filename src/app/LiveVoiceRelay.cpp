#include "app/LiveVoiceRelay.h"

#include "base/Text.h"

namespace lumo::app {

void LiveVoiceRelay::queue_voice_relay(turn::VoiceRelayItem item) {
  std::string text(base::trim(item.text));
  if (text.empty()) return;
  std::string key;
  if (item.route == "route")
    key = std::string(voice::live::kRouterKey);
  else if (item.route)
    key = *item.route;
  else
    key = m_voices.current_voice_chat().value_or(std::string(voice::live::kRouterKey));
  voice::live::PendingRelay relay{.request_id = item.turn,
                                  .key = std::move(key),
                                  .text = std::move(text),
                                  .about = std::nullopt,
                                  .ready_at = m_clock.now_unix_ms(),
                                  .kind = voice::live::RelayKind::Reply};
  if (item.chat) relay.about = voice::live::ChatRef{item.chat->first, item.chat->second};
  auto& relays = m_voices.session().pending_relays;
  std::lock_guard guard(relays.lock);
  relays.value.push_back(std::move(relay));
}

}  // namespace lumo::app
