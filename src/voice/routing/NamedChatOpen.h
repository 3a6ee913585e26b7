// Opening the chat a text names, the way the voice and the quick pickers (the chat cycle, the
// notch's menu) name one: a route candidate's id, else a chat the words name clearly.
#pragma once

#include "base/Result.h"
#include "snapshot/RouteSummaries.h"

#include <string_view>

namespace lumo::turn {
struct Services;
}

namespace lumo::voice::routing {

class ProjectVocabulary;

// The chat `text` names among the route candidates (its id, spaces around it ignored; else the
// chat its words name, with the project vocabulary's code names), opened as turn::open_picked_chat
// opens one: "no session matches "<text>"" when none is named, "ambiguous — ask the user (best
// guess ...)" when the words fit more than one, "session vanished" when its record went since.
// Gives the candidate it opened. No vocabulary: no code names.
Result<snapshot::RouteCandidate> open_named_chat(turn::Services& chats, ProjectVocabulary* vocabulary,
                                                 std::string_view text);

}  // namespace lumo::voice::routing
