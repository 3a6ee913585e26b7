/*
 * Passes the turn's card requests on to the question flow and holds no state beyond the reference
 * to it. A two-way question becomes a card with a single question, and the flow's JSON answer is
 * reduced to the chosen label, or to none when there was no clear choice.
 */
#include "turn/FlowQuestionCards.h"

#include "turn/QuestionFlow.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

void FlowQuestionCards::cancel_chat_questions(std::string_view sid, std::string_view message) {
  m_flow.cancel_chat_questions(sid, message);
}

std::optional<std::string> FlowQuestionCards::ask_choice(std::string_view sid, std::string_view question,
                                                         std::string_view header, std::string_view yes,
                                                         std::string_view yes_description, std::string_view no,
                                                         std::string_view no_description) {
  using Json = nlohmann::ordered_json;
  Json card = Json::object();
  card["header"] = std::string(header);
  card["question"] = std::string(question);
  // The labels double as the answer's values: the label picked comes back as text, so a caller
  // tells yes from no by comparing it with what it passed in.
  card["options"] = Json::array({Json{{"label", std::string(yes)}, {"description", std::string(yes_description)}},
                                 Json{{"label", std::string(no)}, {"description", std::string(no_description)}}});
  card["multiSelect"] = false;
  AskOutcome outcome =
      m_flow.ask_user_questions(std::string(sid), records::JsonValue(Json{{"questions", Json::array({card})}}));
  if (!outcome.answered) return std::nullopt;
  const Json& answer = outcome.answer.get();
  // A cancelled card carries a "Deny" selection for the helper's sake; here it is no choice.
  if (answer.is_object() && answer.contains("cancelled") && answer["cancelled"] == true) return std::nullopt;
  const Json::json_pointer pointer("/answers/0/selected/0");
  // An answer with typed text but no selected label ends here as no choice. The check comes first
  // because at() throws on a missing path.
  if (!answer.contains(pointer) || !answer.at(pointer).is_string()) return std::nullopt;
  return answer.at(pointer).get<std::string>();
}

}  // namespace lumo::turn
