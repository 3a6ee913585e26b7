// Opening a chat that the user picked outside the hub (on the tasks board, in the notch's menu):
// its project made the active one when it is not, the chat shown again when it was hidden, then
// made the active chat (the microphone follows the active chat).
#pragma once

#include "base/Result.h"
#include "snapshot/RouteSummaries.h"

#include <string_view>

namespace lumo::commands {

struct CommandContext;

// `missing` is the error when the chat has no record in the project; the project may already be
// the active one then.
Result<void> open_picked_chat(CommandContext& context, std::string_view folder, std::string_view sid,
                              std::string_view missing);

// The chat `text` names among the route candidates (its id, spaces around it ignored) opened as
// above: "no session matches "<text>"" when no candidate has that id, "session vanished" when its
// record went since. Gives the candidate it opened.
Result<snapshot::RouteCandidate> open_project(CommandContext& context, std::string_view text);

}  // namespace lumo::commands
