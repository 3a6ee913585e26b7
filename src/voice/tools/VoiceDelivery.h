// A spoken request carried into a chat: what the voice gathered for it (its conversation lines,
// screenshots and attached files, the chat's message-box files), the agent's task text, the
// choice between steering the running turn, waiting in the chat's queue and starting a turn, the
// spoken confirmation, the delivery's records, and the agent turn whose outcome goes back to the
// voice. send_claude, the switch_harness follow-up, the new chat's task and the send check's
// backup send all deliver through deliver_voice_request.
#pragma once

#include "voice/delivery/AgentRoad.h"
#include "voice/delivery/DeliveryTexts.h"
#include "voice/delivery/ReviewBeforeSend.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class EventSink;
}
namespace lumo::turn {
class VoiceRelay;
}

namespace lumo::voice::live {
struct VoiceToolParts;
class VoiceRegistry;
}  // namespace lumo::voice::live

namespace lumo::backend {
class ServerClient;
}

namespace lumo::voice::delivery {

inline constexpr std::string_view kAttachConsumedEvent = "lumo://attach-consumed";
inline constexpr std::string_view kChatAttachConsumedEvent = "lumo://chat-attach-consumed";
inline constexpr std::string_view kVoiceStateEvent = "lumo://voice-state";

// The Review window a spoken request waits in when the settings ask for a review first. The chat
// the user picks there is opened through the tools' chats (routing::open_spoken_target).
struct DeliveryReview {
  turn::ReviewFlow& flow;
  // None: no turn runs / no workspace is being set up.
  const platform::TurnRegistry* turns = nullptr;
  const workspace::SetupTable* setups = nullptr;
};

// What the delivery reaches beyond the voice tools' own parts. All must outlive every delivery.
struct VoiceDeliveryParts {
  AgentRoad& road;
  store::EventSink& windows;
  // Where the agent's answer, or why its turn failed, goes to be said: the one hand-over of what is
  // said about a chat (turn::queue_relay_for_chat), which picks the voice and, where the voice
  // serves several chats, names the chat.
  turn::VoiceRelay& chat_voice;
  // The files attached for the next spoken request and the chats' message boxes; none: no files
  // go with a request.
  live::VoiceRegistry* attachments = nullptr;
  // The client of the server that refines spoken requests; none given: they go as the voice
  // worded them.
  backend::ServerClient* backend = nullptr;
  // The Review window; none: requests go on unreviewed.
  const DeliveryReview* review = nullptr;
};

// One spoken request, owned by its delivery.
struct SpokenRequest {
  // The voice that heard it: its key, its own chat (for a chat's voice), its conversation lines and
  // screenshots.
  live::VoiceContext voice;
  // The voice model's tool call the answer goes to; empty for the backup send (no answer is due).
  std::string call_id;
  // "send_claude", "switch_harness" or "new_workspace".
  std::string tool;
  // The request as the voice model worded it.
  std::string instruction;
  // The chat's project folder.
  std::string folder;
  // The chat it is for; none: the application's active chat.
  std::optional<std::string> target;
  // The name of the chat routing chose.
  std::optional<std::string> route_label;
  // A sentence about the new chat opened for the request.
  std::optional<std::string> new_chat_note;
  // Goes in front of the confirmation's status text.
  std::optional<std::string> leading_note;
  // Answers the tool call when the caller keeps the call's answer itself (the dispatcher's call,
  // answered once); none: the answer goes to `call_id` under `tool`.
  std::function<void(nlohmann::ordered_json answer)> answer_call;
};

// Carries the request into its chat and follows it to its end: for a request that starts a turn,
// until the turn ended and its outcome was queued for the voice; for a steered one, until the
// running turn ended. Every outcome, failures included, reaches the user through the voice; it
// never fails. Blocking: call it from a task of its own.
void deliver_voice_request(const live::VoiceToolParts& parts, SpokenRequest request);

// The steer, queue or start decision for a chat's own voice.
struct DeliveryDecision {
  Delivery delivery = Delivery::Sent;
  // The slot a stopping turn handed over for the request's turn.
  std::optional<platform::ChatReservation> slot;
  // The decision looked at a chat whose agent was working (or the request was queued): the
  // decision is reported as a "chat_steer" event.
  bool reported = false;
};
struct DecisionFacts {
  std::optional<std::string> chat;  // target, else the active chat
  std::string folder;
  bool chat_voice = false;  // the voice belongs to one chat
  bool multi = false;       // the voice serves several chats
  std::string request_text;
  std::string task_text;
  std::uint64_t in_flight = 0;
};
// Only a chat's own voice, on a chat whose workspace set-up is done, decides here: a working
// agent is steered, else the request is queued when the queue takes it; anything else is "sent"
// and the agent turn begins.
DeliveryDecision decide_delivery(AgentRoad& road, const DecisionFacts& facts);

}  // namespace lumo::voice::delivery
