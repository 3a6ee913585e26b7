/*
 * Puts a spoken request in front of the user and blocks until there is a decision, then writes the
 * outcome back into the caller's request. The record is built first, since both the voice's
 * immediate answer and the held review come from it. Each exit after the hold ends it, whether the
 * window failed to open, a newer request took the place, or the user decided. Only an approval
 * changes the request's text, target, folder and label; a cancelled one comes back as it was
 * passed in.
 */
#include "voice/delivery/ReviewBeforeSend.h"

#include "backend/VoiceModes.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/PathText.h"
#include "platform/TurnRegistry.h"
#include "records/JsonValue.h"
#include "turn/ReviewFlow.h"
#include "turn/RouteTargetRecord.h"
#include "voice/live/ChatSummaries.h"
#include "voice/live/SpokenRequests.h"
#include "workspace/SetupTable.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace lumo::voice::delivery {

namespace {

using Json = nlohmann::ordered_json;

std::optional<std::string> request_chat(const ReviewParts& parts, const ReviewRequest& request) {
  if (request.target) return request.target;
  return parts.chats.active_chat();
}

// What the voice hears once the request is in the window: nothing went out yet.
Json in_review_tool_answer(const ReviewParts& parts, const ReviewRequest& request, const Json& record) {
  if (backend::voice_mega_on(parts.data))
    return live::in_review_answer(one_voice_chat_label(parts.data, request.folder, request_chat(parts, request),
                                                       request.new_chat_note.has_value()),
                                  request.language);
  std::string status = turn::review_pending_note(records::JsonValue(record));
  if (request.leading_note) status = *request.leading_note + " " + status;
  Json answer = Json::object();
  answer["status"] = std::move(status);
  return answer;
}

// Tells the voice its request was not sent, and why.
void tell_not_sent(const ReviewParts& parts, const ReviewRequest& request, std::string_view why) {
  std::string text(why);
  if (request.new_chat_note) text += kNewChatStaysOpen;
  parts.voice.tell_voice(std::move(text));
}

}  // namespace

std::string one_voice_chat_label(const platform::DataFolder& data, std::string_view folder,
                                 const std::optional<std::string>& chat, bool new_chat) {
  std::string label = chat ? live::chat_workspace_label(data, folder, *chat) : std::string();
  // With no label found, a new chat in a folder whose last component is "shop" becomes "the chat
  // in shop"; an existing one stays "the chat".
  if (label.empty()) label = "the chat";
  if (new_chat) label += " in " + platform::path_last_component(folder);
  return label;
}

Json review_record(const ReviewParts& parts, const ReviewRequest& request) {
  Json destination = turn::route_candidates_json(parts.data, request.folder, request.target,
                                                 request.route_label.has_value());
  Json record = Json::object();
  record["instruction"] = request.text;
  record["convo"] = request.convo;
  record["shots"] = request.shots;
  record["attach"] = request.attach;
  record["destination"] = std::move(destination);
  record["folder"] = request.folder;
  const std::optional<std::string> chat = request_chat(parts, request);
  // These early returns nest the optional keys: without `may_join` there is no `delivery`. For a
  // chat still being set up the record ends with `may_join` alone, and a null `setups` or `turns`
  // counts as nothing going on.
  if (!chat || !request.voice_has_own_chat || request.several_chats) return record;
  record["may_join"] = true;
  if (parts.setups && parts.setups->busy(*chat)) return record;
  if (!parts.turns) return record;
  switch (parts.turns->running_turn_state(*chat)) {
    case platform::TurnState::NotRunning: break;
    case platform::TurnState::Steerable: record["delivery"] = "steer"; break;
    case platform::TurnState::Unsteerable: record["delivery"] = "queue"; break;
  }
  return record;
}

ReviewEnd review_voice_request(const ReviewParts& parts, ReviewRequest& request) {
  Json record = review_record(parts, request);
  // The tool call is answered before the wait, which has no time limit and would otherwise leave
  // the voice without its answer until the user decides. It also has to precede the hold, which
  // moves the record away.
  parts.voice.answer_tool(in_review_tool_answer(parts, request, record));

  std::shared_ptr<turn::ReviewReply> reply =
      parts.reviews.hold_for_review(records::JsonValue(std::move(record)), request.voice_key);
  if (auto opened = parts.reviews.open_review_window(); !opened) {
    parts.log.line(fmt::format("[lumo] open review window: {}", opened.error().message()));
    // Unseen by the user, the request is not theirs to have approved: it goes nowhere.
    parts.reviews.end_held_review(reply);
    tell_not_sent(parts, request, kReviewNotOpenedText);
    return ReviewEnd::Cancelled;
  }

  const std::optional<turn::ReviewDecision> decision = reply->recv();
  // The hold ends before the decision is looked at, so the replaced, cancelled and approved paths
  // below all leave with it released.
  parts.reviews.end_held_review(reply);
  if (!decision) {
    parts.log.line("[gemini] review: a newer request replaced this one in the Review window — not sent");
    tell_not_sent(parts, request, kReviewReplacedText);
    return ReviewEnd::Cancelled;
  }
  if (!decision->approved) {
    // A voice that gave the cancel itself already knows of it; telling it again would make it
    // announce the same cancel twice.
    if (!parts.reviews.state().voice_decided()) tell_not_sent(parts, request, kReviewCancelledText);
    return ReviewEnd::Cancelled;
  }

  // An approval without a text sends the request as it waited.
  if (!base::is_blank(decision->text)) request.text = decision->text;
  request.reviewed = true;
  // A request without a target differs from any picked chat, so picking one, even the active chat,
  // opens it and makes it the explicit target. When opening fails, the approval still stands and
  // the request keeps its earlier destination.
  if (decision->sid && decision->sid != request.target) {
    if (Result<OpenedChat> opened = parts.chats.open_chat(*decision->sid); !opened) {
      parts.log.line(fmt::format("[gemini] review redirect: {}", opened.error().message()));
    } else {
      // Folder, target and label change together so that they describe the same chat. The id comes
      // from the opened chat, not from the decision, because the user may have picked a project.
      request.folder = std::move(opened->folder);
      request.target = std::move(opened->sid);
      request.route_label = opened->label + std::string(kChosenInReview);
    }
  }
  return ReviewEnd::Approved;
}

}  // namespace lumo::voice::delivery
