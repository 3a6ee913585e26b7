// The hand-over of a chat to a fresh session of its own agent, when the agent can no longer
// continue the session the chat had: the conversation so far as text for the new session, and the
// chat's "handoff" entry that says so. Also the hand-over note of a chat that another agent's chat
// handed over, again for a request when the new agent never answered the first.
#pragma once

#include "records/HarnessId.h"
#include "records/Session.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::turn {

struct TurnServices;

// What ends the note that hands a chat over to another agent.
inline constexpr std::string_view kCarryOn =
    "Carry on with the open tasks after that (or wait for instructions if there are none).";

// The conversation so far for an agent session that has never seen the chat; empty when the chat
// no longer loads.
std::string turn_handoff_context(const TurnServices& services, std::string_view folder, std::string_view sid,
                                 const std::string& work_folder);

// Records the chat's "handoff" entry "Couldn't reopen <agent>'s own session — gave it the
// conversation instead" and shows it in the windows.
void note_lost_session_handoff(const TurnServices& services, std::string_view folder, std::string_view sid,
                               records::HarnessId agent);

// The hand-over note for a request to `chat`, handed over from another chat, when its agent hasn't
// answered or done anything yet: the first turn, which carried the note, was cut off (Lumo was killed) or
// failed, so the agent may never have read it. None for any other chat.
std::optional<std::string> unanswered_handoff_note(const TurnServices& services, std::string_view folder,
                                                   const records::Session& chat,
                                                   const std::string& work_folder);

}  // namespace lumo::turn
