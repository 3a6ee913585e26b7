/*
 * Runs an approved request as a voice turn on the calling thread and turns its outcome into an
 * instruction for the chat's voice. The user's entry is set up before the turn starts, the reply
 * is judged once it has ended, and the resulting text is queued as a relay. When the judgement
 * gives no text, nothing is queued.
 */
#include "turn/RestoredReview.h"

#include "base/Text.h"
#include "turn/ChatRelay.h"
#include "turn/SentRequestHooks.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

// Failure is tested before the stop, so a reply that carries both is still told as a failure.
std::optional<std::string> restored_review_relay(const TurnReply& reply) {
  if (const std::optional<std::string> failure = reply.failure_text())
    return fmt::format("Tell the user, briefly, that the request they approved could not run: {}",
                       base::truncate_ellipsis(*failure, 200));
  if (reply.stopped) return std::nullopt;
  // A reply of only spaces or line breaks counts as empty and gets the fixed sentence.
  const std::string_view said = base::trim(reply.text);
  if (said.empty()) return "The agent finished the request the user approved after Lumo reopened. Tell the user briefly.";
  return fmt::format(
      "The agent finished the request the user approved after Lumo reopened. Relay this to the user, briefly: {}", said);
}

void run_restored_review(TurnRunner& runner, std::string_view folder, const std::optional<std::string>& sid,
                         std::string_view text, std::string task) {
  nlohmann::ordered_json user = nlohmann::ordered_json::object();
  user["kind"] = "user";
  user["text"] = std::string(text);
  user["attachments"] = nlohmann::ordered_json::array();
  TurnOptions options;
  // The transcript entry holds `text`, while the agent is given `task`, so the chat doesn't show
  // what was added for the agent.
  options.on_started = append_entry_and_title(runner, std::string(folder), std::move(user));
  const TurnReply reply = runner.start_turn(folder, sid, std::move(task), false, true, std::nullopt, std::move(options),
                                            TurnOrigin{.origin = "voice"});
  std::optional<std::string> relay = restored_review_relay(reply);
  if (!relay) return;
  const TurnServices& services = runner.services();
  // Without a named chat, the active one is looked up only after the turn has ended, so the relay
  // goes to whichever chat is active then.
  std::optional<std::string> chat = sid ? sid : services.active.active_chat_id();
  queue_relay_for_chat(services.data, services.voice,
                       RelayRequest{std::string(folder), std::move(chat), false, std::move(*relay), std::nullopt});
}

}  // namespace lumo::turn
