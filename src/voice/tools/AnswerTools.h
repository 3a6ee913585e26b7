// The voice's answers for the user: to an agent's question or permission card (`answer_ask`) and
// to the request waiting in the Review window (`answer_review`). Both are quick: the dispatcher
// answers them at once with the object these give.
#pragma once

#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

namespace lumo::platform {
class DataFolder;
}
namespace lumo::turn {
class QuestionFlow;
class ReviewFlow;
}  // namespace lumo::turn

namespace lumo::voice::live {

struct AnswerToolParts {
  const platform::DataFolder& data;
  turn::QuestionFlow& questions;
  turn::ReviewFlow& reviews;
};

class VoiceAnswerTools {
 public:
  explicit VoiceAnswerTools(AnswerToolParts parts) : m_parts(parts) {}

  // The user's words (`answer`) answer the card waiting for this voice: {"status"} with what was
  // recorded and what comes next, or {"error"} with why nothing was.
  nlohmann::ordered_json answer_ask(const VoiceContext& context, const nlohmann::ordered_json& args);
  // The user's `decision` ("approve", "cancel", or "edit" with the whole revised request as `text`)
  // on the request in the Review window: {"status"}, {"error"}, or, for an approval while one
  // voice serves every chat, the answer a delivered request gets.
  nlohmann::ordered_json answer_review(const VoiceContext& context, const nlohmann::ordered_json& args);

 private:
  AnswerToolParts m_parts;
};

}  // namespace lumo::voice::live
