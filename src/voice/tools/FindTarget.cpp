#include "voice/tools/FindTarget.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "snapshot/RoutableChats.h"
#include "turn/TurnNeighbours.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/tools/SpokenRouting.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::routing {

namespace {

using Json = nlohmann::ordered_json;

Json item_json(const snapshot::StartCandidate& item) {
  Json value = Json::object();
  value["project"] = item.project;
  value["kind"] = item.kind;
  value["number"] = item.number;
  value["title"] = item.title;
  value["url"] = item.url;
  if (item.branch) value["branch"] = *item.branch;
  return value;
}

std::string start_note(const snapshot::StartMatch& match) {
  const snapshot::StartCandidate& item = match.target;
  if (match.decision == "start")
    return fmt::format(
        "Open on GitHub: {} {} #{} \"{}\" \u2014 confirm with the user, then start a session from it "
        "with start_from.",
        item.project, item.kind, item.number, item.title);
  return "These open GitHub items may fit \u2014 ask the user which one, then start a session from it with "
         "start_from.";
}

Json with_current(Json answer, const snapshot::RouteCandidates& candidates) {
  if (auto current = snapshot::current_target_json(candidates)) answer["current"] = std::move(*current);
  return answer;
}

Json chat_answer(const SessionNameDecision& named) {
  Json answer = Json::object();
  answer["decision"] = named.decision;
  answer["note"] = named.note;
  if (named.target) answer["target"] = snapshot::route_target_json(*named.target);
  answer["score"] = named.score;
  Json options = Json::array();
  for (const snapshot::RouteCandidate& chat : named.options)
    options.push_back(snapshot::route_target_json(chat));
  answer["options"] = std::move(options);
  return answer;
}

Json start_answer(const snapshot::StartMatch& match) {
  Json answer = Json::object();
  answer["decision"] = match.decision;
  answer["note"] = start_note(match);
  answer["target"] = item_json(match.target);
  Json options = Json::array();
  for (const snapshot::StartCandidate& item : match.options)
    options.push_back(item_json(item));
  answer["options"] = std::move(options);
  return answer;
}

}  // namespace

Json find_target_answer(std::string_view words, const snapshot::RouteCandidates& candidates,
                        const snapshot::GithubItemsList& github, const CodeNamesMentioned& code_names) {
  const SessionNameDecision named = find_session_by_name(words, candidates, code_names);
  // An item number outweighs a chat's name; otherwise GitHub is looked at only when no chat fits.
  const bool spoken_number = snapshot::spoken_github_reference(base::to_lower(words)).has_number;
  if (named.decision == "none" || spoken_number)
    if (auto started = snapshot::match_github_start(words, candidates, github))
      return with_current(start_answer(*started), candidates);
  return with_current(chat_answer(named), candidates);
}

void find_target_tool(const live::VoiceToolParts& parts, const live::VoiceToolCall& call) {
  if (call.context().sid) {
    call.answer(
        live::tool_error_answer("find_target is for the voice of several sessions \u2014 this voice belongs "
                                "to one session; send there."));
    return;
  }
  const snapshot::RouteCandidates candidates =
      snapshot::route_candidates(parts.answers.data, parts.agents.active_chat.active_chat_id());
  call.answer(find_target_answer(base::string_or_empty(call.args(), "query"), candidates, parts.github_items,
                                 vocabulary_code_names(parts.vocabulary)));
}

}  // namespace lumo::voice::routing
