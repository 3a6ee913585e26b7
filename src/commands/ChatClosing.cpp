/*
 * Groups the queue, turn and chain calls made around a chat's deletion. The requests that
 * `close_chat_for_deletion` returns are then held by the caller, who passes them to `reopen_chat`
 * if the deletion fails or to `drop_waiting_requests` if it succeeds. `cancel_chat_chain` needs
 * only the chat's id.
 */
#include "commands/ChatClosing.h"

#include "base/JsonTree.h"
#include "chains/ChainStore.h"
#include "commands/ChatCommands.h"
#include "commands/CommandContext.h"
#include "platform/TurnRegistry.h"
#include "turn/RequestSending.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

std::vector<platform::QueuedRequest> close_chat_for_deletion(CommandContext& context, std::string_view sid) {
  return context.platform.request_queue.close_chat(sid);
}

void reopen_chat(CommandContext& context, std::string_view sid,
                 std::vector<platform::QueuedRequest> waiting) {
  // Held over both steps, so nothing else that takes this lock can get in between the chat opening
  // and its old requests returning to the front.
  auto queue_held = context.platform.request_queue.lock();
  context.platform.turns.reopen_chat(sid);
  context.platform.request_queue.put_front(queue_held, sid, std::move(waiting));
}

void drop_waiting_requests(CommandContext& context, std::string_view folder, std::string_view sid,
                           const std::vector<platform::QueuedRequest>& waiting) {
  // With nothing waiting there is no voice to release and no change to announce.
  if (waiting.empty()) return;
  for (const platform::QueuedRequest& request : waiting)
    if (request.origin)
      context.turn.runner.services().voice.finish_inflight_voice_request(request.origin->in_flight);
  nlohmann::ordered_json changed = nlohmann::ordered_json::object();
  changed["folder"] = std::string(folder);
  changed["sid"] = std::string(sid);
  emit_event(context, turn::kQueueChangedEvent, base::compact_json(changed));
}

void cancel_chat_chain(CommandContext& context, std::string_view sid) {
  const auto chain = chains::ChainStore(context.data, context.clock, context.log).find_chain(sid);
  if (!chain) return;
  // The deletion goes on either way; a chain that moved on meanwhile is left as it now is.
  (void)context.turn.chains.apply_chain_action(chain->id, "cancel");
}

}  // namespace lumo::commands
