// The voice's answers to the question cards: the spoken words become the answer to the question
// on show, and the card moves on or, once every question has its answer, lets the agent go on.
#include "base/JsonTree.h"
#include "base/Text.h"
#include "turn/QuestionFlow.h"
#include "turn/SpokenAnswers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {

namespace {

constexpr std::string_view kNothingWaiting = "Nothing is waiting for an answer right now.";
constexpr std::string_view kNeedsClick = "That one needs your click in Lumo's window.";
constexpr std::string_view kAskAnswered = "ask://answered";

Json value_or_null(const Json& object, std::string_view key) {
  const Json* found = base::find_member_at(object, {key});
  return found ? *found : Json();
}

// The answer as the card keeps it: {"header", "question", "selected", "other"}.
Json answer_object(const Json& question, const SpokenChoice& choice) {
  Json answer = Json::object();
  const std::string* header = base::string_member(question, "header");
  answer["header"] = header && !header->empty() ? Json(*header) : value_or_null(question, "question");
  answer["question"] = value_or_null(question, "question");
  answer["selected"] = choice.selected;
  answer["other"] = choice.other ? Json(*choice.other) : Json();
  return answer;
}

}  // namespace

Result<std::string> QuestionFlow::answer_ask_by_voice(std::string_view voice_label, std::string_view answer,
                                                      bool cross_chat) {
  const std::optional<VoiceCard> card = m_cards.card_for_voice(voice_label, cross_chat);
  if (!card) return Error(std::string(kNothingWaiting));
  // Consent to run the project's own code comes from the user's hand, never from the voice model.
  if (card->answers == CardAnswers::WindowOnly) return Error(std::string(kNeedsClick));
  // Words that name another chat rather than answer this one are not recorded.
  if (std::optional<std::string> other = m_chats.answer_names_another_chat(answer, card->sid)) return Error(*other);
  const Json* questions = base::find_member_at(card->request.get(), {"questions"});
  if (!questions || !questions->is_array() || card->step >= questions->size())
    return Error(std::string(kNothingWaiting));
  const Json& question = (*questions)[card->step];

  const std::optional<SpokenChoice> choice = match_spoken_answer(question, answer);
  if (!choice)
    return Error(fmt::format("Not understood. Ask the user to pick one of: {}.",
                             fmt::join(question_option_labels(question), ", ")));
  const Json recorded_answer = answer_object(question, *choice);
  const std::string line = format_question_answer(recorded_answer);

  const std::optional<RecordedStep> recorded =
      m_cards.record_step_answer(card->id, card->step, records::JsonValue(recorded_answer));
  if (!recorded) return Error(std::string(kNothingWaiting));

  Json event = Json::object();
  event["ask_id"] = card->id;
  event["index"] = card->step;
  event["selected"] = recorded_answer["selected"];
  event["other"] = recorded_answer["other"];
  event["next"] = recorded->next ? Json(*recorded->next) : Json();
  m_surface.emit_to_ask_window(kAskAnswered, records::JsonValue(std::move(event)));

  if (recorded->next)
    return "Recorded " + line + ". Now " +
           format_agent_question((*questions)[*recorded->next], *recorded->next + 1, questions->size());

  Json answers = Json::array();
  for (const records::JsonValue& each : recorded->answers) answers.push_back(each.get());
  Json card_answer = Json::object();
  card_answer["answers"] = std::move(answers);
  card_answer["voice"] = true;
  card_answer["ask_id"] = card->id;
  const records::JsonValue resolved_answer(std::move(card_answer));
  const std::optional<CardsChanged> changed = m_cards.resolve_answered(card->id, resolved_answer);
  if (!changed) return Error(std::string(kNothingWaiting));
  answer_question_card(changed->sid, resolved_answer);
  after_cards_changed(changed->chosen);
  return "Answered " + line + "; the agent continues.";
}

}  // namespace lumo::turn
