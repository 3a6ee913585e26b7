// The hand-over of a chat to a fresh session of its own agent, when the agent can no longer
// continue the session the chat had: the conversation so far as text for the new session, and the
// chat's "handoff" entry that says so.
#pragma once

#include "records/HarnessId.h"

#include <string>
#include <string_view>

namespace lumo::turn {

struct TurnServices;

// The conversation so far for an agent session that has never seen the chat; empty when the chat
// no longer loads.
std::string turn_handoff_context(const TurnServices& services, std::string_view folder, std::string_view sid,
                                 const std::string& work_folder);

// Records the chat's "handoff" entry "Couldn't reopen <agent>'s own session — gave it the
// conversation instead" and shows it in the windows.
void note_lost_session_handoff(const TurnServices& services, std::string_view folder, std::string_view sid,
                               records::HarnessId agent);

}  // namespace lumo::turn
