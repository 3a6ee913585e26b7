#include "voice/tools/AnswerTools.h"

#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "turn/ChatRelay.h"
#include "turn/QuestionFlow.h"
#include "turn/ReviewFlow.h"
#include "voice/live/SpokenRequests.h"
#include "voice/tools/ToolDispatch.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

Json answer_of(const Result<std::string>& done) {
  Json answer = Json::object();
  if (done)
    answer["status"] = *done;
  else
    answer["error"] = done.error().message();
  return answer;
}

}  // namespace

Json VoiceAnswerTools::answer_ask(const VoiceContext& context, const Json& args) {
  const bool cross_chat = backend::cross_chat_voice_on(m_parts.data);
  return answer_of(
      m_parts.questions.answer_ask_by_voice(context.key, base::string_or_empty(args, "answer"), cross_chat));
}

Json VoiceAnswerTools::answer_review(const VoiceContext&, const Json& args) {
  const std::string decision = base::string_or_empty(args, "decision");
  // Read before the decision: applying it empties the window.
  const std::optional<std::string> label =
      backend::voice_mega_on(m_parts.data) ? m_parts.reviews.review_chat_workspace_label() : std::nullopt;
  const Result<std::string> done =
      m_parts.reviews.answer_review_by_voice(decision, base::string_or_none(args, "text"));
  if (done && decision == "approve" && label) return sent_answer(*label, false, std::nullopt);
  return answer_of(done);
}

}  // namespace lumo::voice::live
