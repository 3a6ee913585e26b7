// Closing a chat for its deletion: from the close on it takes no new turn and no request waits in
// its queue; a deletion that fails opens it again with its waiting requests, one that goes through
// lets those requests go.
#pragma once

#include "platform/RequestQueue.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumo::commands {

struct CommandContext;

// Closes the chat; the requests that waited in its queue, in order.
std::vector<platform::QueuedRequest> close_chat_for_deletion(CommandContext& context, std::string_view sid);
// The deletion failed: the chat takes turns again, its waiting requests back at the front of its
// queue.
void reopen_chat(CommandContext& context, std::string_view sid, std::vector<platform::QueuedRequest> waiting);
// The deletion went through: the spoken requests among those that waited end (their voices stop
// waiting on them) and the windows are told the chat's queue changed.
void drop_waiting_requests(CommandContext& context, std::string_view folder, std::string_view sid,
                           const std::vector<platform::QueuedRequest>& waiting);
// Before the chat's folder goes: the chain whose current step is in the chat is cancelled. It
// can't go on once the chat is gone (a next step's new chat is made from it), and its bar shows
// only there, so it would run unseen for good. Its "cancelled" entry goes into the chat first.
void cancel_chat_chain(CommandContext& context, std::string_view sid);

}  // namespace lumo::commands
