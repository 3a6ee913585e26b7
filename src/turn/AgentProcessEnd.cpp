/*
 * Builds a hook that cancels a chat's questions through the flow it holds by reference.
 */
#include "turn/AgentProcessEnd.h"

#include "turn/QuestionFlow.h"

namespace lumo::turn {

std::function<void(const std::string& sid)> on_agent_process_end(QuestionFlow& questions) {
  return [&questions](const std::string& sid) { questions.cancel_chat_questions(sid, kProcessEnded); };
}

}  // namespace lumo::turn
