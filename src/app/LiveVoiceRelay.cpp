#include "app/LiveVoiceRelay.h"

namespace lumo::app {

void LiveVoiceRelay::queue_voice_relay(turn::VoiceRelayItem item) {
  std::optional<std::string> key = item.route;
  if (key == "route") key = std::string(voice::live::kRouterKey);
  std::optional<voice::live::ChatRef> about;
  if (item.chat) about = voice::live::ChatRef{item.chat->first, item.chat->second};
  m_relays.queue_voice_relay(std::move(key), voice::live::RelayKind::Reply, item.text, 0, std::move(about), item.turn);
}

}  // namespace lumo::app
