// What is said about a chat, handed to a test's relays as the application hands it to the live
// voice: "route" is the cross-chat voice, kept under the router's key.
#pragma once

#include "turn/TurnNeighbours.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/VoiceContext.h"

#include <optional>
#include <string>
#include <utility>

namespace lumo::voice::live {

class RelaysChatVoice final : public turn::VoiceRelay {
 public:
  explicit RelaysChatVoice(VoiceRelays& relays) : m_relays(relays) {}
  void queue_voice_relay(turn::VoiceRelayItem item) override {
    std::optional<std::string> key = item.route == "route" ? std::optional<std::string>(kRouterKey) : item.route;
    std::optional<ChatRef> about;
    if (item.chat) about = ChatRef{item.chat->first, item.chat->second};
    m_relays.queue_voice_relay(std::move(key), RelayKind::Reply, item.text, 0, std::move(about), item.turn);
  }

 private:
  VoiceRelays& m_relays;
};

}  // namespace lumo::voice::live
