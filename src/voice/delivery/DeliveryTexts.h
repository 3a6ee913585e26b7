// The words a spoken request's delivery hands the voice model: the confirmation of what became of
// the request (as a tool answer, or as a message after the Review window approved it), and what
// to tell the user when the agent's turn for it failed. Instructions to the model, not words for
// the user: they say what it may and may not claim.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice::delivery {

// What became of a request: a turn began (or the choice was left to the turn), it waits in the
// chat's queue, or it joined the agent's running turn.
enum class Delivery { Sent, Queued, Steered };

// "sent", "queued" or "steered".
std::string_view delivery_name(Delivery delivery);

// What the confirmation says of the request.
struct ConfirmationFacts {
  Delivery delivery = Delivery::Sent;
  // The sentence about the new chat opened for the request.
  std::optional<std::string> new_chat_note;
  // The name of the chat routing chose.
  std::optional<std::string> route_label;
  // Goes in front of the status text.
  std::optional<std::string> leading_note;
};

// The head that fits the request, then the fixed tail that forbids claiming a result.
std::string status_text(const ConfirmationFacts& facts);
// The status text after the leading note and a space, when there is one.
std::string final_status_text(const ConfirmationFacts& facts);

// How a message after a Review-window approval reaches the voice.
enum class RelayChannel { Relay, Context };
struct ReviewRelay {
  std::string text;
  RelayChannel channel = RelayChannel::Context;
};
// The message for the voice once the user approved the request in the Review window (its tool
// call was answered while the request waited there). `chat_label` names the chat in the one-voice
// mode.
ReviewRelay review_approved_relay(const ConfirmationFacts& facts, bool one_voice, std::string_view chat_label);

// What to tell the user when the turn failed because the chat's agent is not installed: with
// another installed agent, the offer to continue with it (and its id for switch_harness).
std::string agent_missing_text(std::string_view agent_name, std::optional<std::string_view> other_name,
                               std::optional<std::string_view> other_id);

}  // namespace lumo::voice::delivery
