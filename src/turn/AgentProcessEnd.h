// What happens when the agent process a chat keeps between turns ends, or is ended: nobody can
// receive the answers of the chat's open question and permission cards any more, so each is
// answered as refused with "the agent's process ended" and taken away.
#pragma once

#include <functional>
#include <string>

namespace lumo::turn {

class QuestionFlow;

// The hook the agent driver calls with the chat id, on whichever thread sees the end; calls for
// different chats may overlap. The flow must outlive the hook.
std::function<void(const std::string& sid)> on_agent_process_end(QuestionFlow& questions);

}  // namespace lumo::turn
