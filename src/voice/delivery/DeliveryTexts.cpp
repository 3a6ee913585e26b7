/*
 * Builds the English instructions the voice model gets about a spoken request, as pure functions
 * of their arguments. A confirmation grows in layers: a head chosen from the facts, the fixed
 * no-result tail, then a leading note in front. The message after an approval wraps that whole
 * text and also picks the channel it travels on. The text for a missing agent stands apart and
 * uses none of these layers.
 */
#include "voice/delivery/DeliveryTexts.h"

#include "base/Text.h"
#include "platform/SystemKind.h"

#include <fmt/format.h>

namespace lumo::voice::delivery {

namespace {

constexpr std::string_view kNoResultTail =
    "You have NO result yet. Results arrive only as a message from Lumo. Until then never say it's done or describe "
    "an outcome; if asked, say the agent is still working.";

// The first match wins: a new-chat note, then a route label, and only then the delivery kind. With
// both a note and a label set, the label is not mentioned.
std::string status_head(const ConfirmationFacts& facts) {
  if (facts.new_chat_note) return *facts.new_chat_note + " Sent it the user's task — it's working on it now.";
  if (facts.route_label) return "Sent to " + *facts.route_label + " — the agent is working on it. Say the session's name.";
  switch (facts.delivery) {
    case Delivery::Queued:
      return "Queued — it goes to the agent when its current work finishes.";
    case Delivery::Steered:
      return "Added to what the agent is doing now — it's working on it.";
    case Delivery::Sent:
      // Sent shares the return below the switch, which also gives the function a result on every
      // path.
      break;
  }
  return "Sent to the agent — it's working on it.";
}

}  // namespace

std::string_view delivery_name(Delivery delivery) {
  switch (delivery) {
    case Delivery::Queued:
      return "queued";
    case Delivery::Steered:
      return "steered";
    case Delivery::Sent:
      break;
  }
  return "sent";
}

std::string status_text(const ConfirmationFacts& facts) {
  std::string text = status_head(facts);
  text += ' ';
  text += kNoResultTail;
  return text;
}

std::string final_status_text(const ConfirmationFacts& facts) {
  // A leading note "N." gives "N. Sent to the agent — it's working on it. You have NO result
  // yet…"; the note brings its own punctuation, since only a space is added.
  if (facts.leading_note) return *facts.leading_note + " " + status_text(facts);
  return status_text(facts);
}

ReviewRelay review_approved_relay(const ConfirmationFacts& facts, bool one_voice, std::string_view chat_label) {
  // One-voice mode returns before the facts are read, so delivery kind and notes have no effect
  // here; the chat label, used twice through {0}, has none in the other mode.
  if (one_voice)
    return {fmt::format("The user approved the request in the Review window — it is sent to {0}, the agent is working "
                        "on it. You have NO result yet; results arrive only as a message from Lumo. If you say "
                        "anything about it, say only that it was sent to {0} — one short sentence in the user's "
                        "language.",
                        chat_label),
            RelayChannel::Context};
  const std::string final_text = final_status_text(facts);
  switch (facts.delivery) {
    case Delivery::Queued:
      // The first placeholder takes the full status text, tail included; the second takes the
      // clause the model is to tell the user. Queued and Steered ask for speech and go by Relay,
      // while Sent asks for none and goes as Context.
      return {fmt::format("The user approved the request in the Review window. {} Tell the user in one short sentence "
                          "that {}.",
                          final_text, "it's queued and goes to the agent when its current work finishes"),
              RelayChannel::Relay};
    case Delivery::Steered:
      return {fmt::format("The user approved the request in the Review window. {} Tell the user in one short sentence "
                          "that {}.",
                          final_text, "it was added to what the agent is doing now"),
              RelayChannel::Relay};
    case Delivery::Sent:
      break;
  }
  return {fmt::format("The user approved the request in the Review window. {}", final_text), RelayChannel::Context};
}

std::string agent_missing_text(std::string_view agent_name, std::optional<std::string_view> other_name,
                               std::optional<std::string_view> other_id) {
  // The offer needs both values: the name is for speaking, the id for the switch_harness call. If
  // either is absent, the text says no other agent is installed.
  if (other_name && other_id)
    return fmt::format("Tell the user, briefly: {} isn't installed on {}, so this chat can't continue with it. Offer to "
                       "continue it with {} — it gets the whole conversation. If they agree, call switch_harness with "
                       "harness \"{}\".",
                       agent_name, platform::this_computer(), *other_name, *other_id);
  return fmt::format("Tell the user, briefly: {} isn't installed on {} and no other agent is either — they can install "
                     "one in Settings → Agents.",
                     agent_name, platform::this_computer());
}

}  // namespace lumo::voice::delivery
