/*
 * Handles two voice tools: answering an agent's question and deciding a review. Each reads its
 * arguments from the tool call's JSON, passes them to the matching flow and turns the result into
 * a small JSON answer for the voice.
 */
#include "voice/live/AnswerTools.h"

#include "backend/VoiceModes.h"
#include "platform/DataFolder.h"
#include "turn/ChatRelay.h"
#include "turn/QuestionFlow.h"
#include "turn/ReviewFlow.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/ToolDispatch.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

// A text argument that may be left out: none unless it is a JSON string.
std::optional<std::string> given_text_arg(const Json& args, std::string_view key) {
  // Anything but an object has no members to look up, so it counts as the argument being left out.
  // An empty string still counts as given.
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The answer holds exactly one key: "status" with the flow's own words, or "error" with its
// message.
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
  return answer_of(m_parts.questions.answer_ask_by_voice(context.key, text_arg(args, "answer"), cross_chat));
}

Json VoiceAnswerTools::answer_review(const VoiceContext&, const Json& args) {
  const std::string decision = text_arg(args, "decision");
  // Read before the decision: applying it empties the window.
  const std::optional<std::string> label =
      backend::voice_mega_on(m_parts.data) ? m_parts.reviews.review_chat_workspace_label() : std::nullopt;
  const Result<std::string> done = m_parts.reviews.answer_review_by_voice(decision, given_text_arg(args, "text"));
  // Only an approval that succeeded, with a label read beforehand, gets the sent answer. A failed
  // approval, another decision or a missing label falls through to the plain status or error.
  if (done && decision == "approve" && label) return sent_answer(*label, false, std::nullopt);
  return answer_of(done);
}

}  // namespace lumo::voice::live
