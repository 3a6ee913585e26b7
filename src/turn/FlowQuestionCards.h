// The turn's question cards through the question flow: a chat's open cards cancelled when its
// turn ends, and the turn's own two-way questions (such as moving on to a paid connection) asked
// as cards.
#pragma once

#include "turn/TurnNeighbours.h"

namespace lumo::turn {

class QuestionFlow;

class FlowQuestionCards final : public QuestionCards {
 public:
  // The flow must outlive this.
  explicit FlowQuestionCards(QuestionFlow& flow) : m_flow(flow) {}

  void cancel_chat_questions(std::string_view sid, std::string_view message) override;
  std::optional<std::string> ask_choice(std::string_view sid, std::string_view question, std::string_view header,
                                        std::string_view yes, std::string_view yes_description, std::string_view no,
                                        std::string_view no_description) override;

 private:
  QuestionFlow& m_flow;
};

}  // namespace lumo::turn
