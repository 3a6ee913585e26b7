/*
 * These helpers turn a conversation and chat cards into parts of a router request, send it, and
 * read the JSON that comes back. The readers go through answer_member and string_member, so a
 * missing or wrongly typed field leaves a result empty instead of failing. A decision that did not
 * route becomes a status text that tells the voice model what to do next. Apart from the blocking
 * call_router, the functions work on their arguments alone and keep no state between calls.
 */
#include "voice/routing/RouterCall.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "voice/routing/ChatLabels.h"
#include "voice/live/RouteTargets.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>

namespace lumo::voice::routing {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kConvoLines = 8;

std::string names_list(const std::vector<std::string>& names) {
  return "[" + fmt::format("{}", fmt::join(names, ", ")) + "]";
}

}  // namespace

// Just the latest "User: " line counts. If it is blank, the instruction is used and earlier user
// lines are not tried.
std::string router_request(std::string_view instruction, const std::vector<std::string>& conversation) {
  for (auto line = conversation.rbegin(); line != conversation.rend(); ++line) {
    if (!line->starts_with("User: ")) continue;
    const std::string_view words = base::trim(std::string_view(*line).substr(6));
    return std::string(words.empty() ? instruction : words);
  }
  return std::string(instruction);
}

Json router_convo(const std::vector<std::string>& conversation) {
  Json convo = Json::array();
  // The size is compared first because the subtraction is unsigned and would wrap for a short
  // conversation. Ten lines start at index 2, eight or fewer at 0.
  for (std::size_t at = conversation.size() > kConvoLines ? conversation.size() - kConvoLines : 0;
       at < conversation.size(); ++at)
    convo.push_back(one_line_cut(conversation[at], 400));
  return convo;
}

Json router_card_objects(const std::vector<live::ChatSummaryPair>& cards) {
  Json list = Json::array();
  for (const auto& [name, card] : cards) {
    Json object = Json::object();
    object["id"] = name;
    object["card"] = card;
    list.push_back(std::move(object));
  }
  return list;
}

std::string router_snapshot_id(std::uint64_t now_ms) {
  return fmt::format("{:x}", now_ms);
}

// Turns the callback request into a waiting one through a promise shared with the callback. The
// timeout goes to the client; get() has no limit of its own, so the callback must run, and once
// only, as a second set_value throws. A thread the client needs for delivering the result must not
// call this.
backend::BackendOutcome call_router(backend::ServerClient& server, Json body, std::chrono::seconds timeout) {
  auto answer = std::make_shared<std::promise<backend::BackendOutcome>>();
  std::future<backend::BackendOutcome> waiting = answer->get_future();
  server.request(backend::HttpMethod::Post, "/v1/route", records::JsonValue(std::move(body)), timeout,
                 [answer](backend::BackendOutcome result) { answer->set_value(std::move(result)); });
  return waiting.get();
}

RouterOffers read_router_offers(const Json& decide, const std::vector<std::string>& names) {
  RouterOffers offers;
  const Json& candidates = answer_member(decide, "candidates");
  if (!candidates.is_array()) return offers;
  for (const Json& item : candidates) {
    const std::string* chat = base::string_member(item, "chat");
    if (!chat) continue;
    // The matched name is what gets stored, so the keys of `notes` agree with `offered`. A chat
    // listed twice is offered twice, and its later note wins.
    const std::optional<std::string> found = live::find_chat_by_name(names, *chat);
    if (!found) continue;
    offers.offered.push_back(*found);
    if (const std::string* differs = base::string_member(item, "differs"))
      offers.notes[*found] = one_line_cut(*differs, 80);
  }
  return offers;
}

RouterVerdicts read_router_verdicts(const Json& answer) {
  RouterVerdicts verdicts;
  if (const std::string* label = base::string_member(answer, "label")) verdicts.label = *label;
  const Json& decide = answer_member(answer, "decide");
  // Without a decision a "chat" is ignored; a decision without a chat is kept with none. The label
  // is read independently of both.
  if (const std::string* decision = base::string_member(decide, "decision")) {
    const std::string* chat = base::string_member(decide, "chat");
    verdicts.decide = live::RouteDecide{*decision, chat ? std::optional<std::string>(*chat) : std::nullopt};
  }
  return verdicts;
}

Json not_sent_answer(const live::RouteDecision& decision, const std::vector<std::string>& choices) {
  Json answer = Json::object();
  if (decision.kind == live::RouteDecision::Kind::Route) return answer;
  if (decision.kind == live::RouteDecision::Kind::Nothing) {
    answer["status"] = "Not sent \u2014 that doesn't look like a request for a chat. Just answer the user.";
    return answer;
  }
  // Choices "Login" and "Docs" are joined to "Login or Docs", and the question mark follows in the
  // text below.
  const std::string choice = choices.empty() ? std::string("which chat they mean") : fmt::format("{}", fmt::join(choices, " or "));
  answer["status"] = "Not sent. Lumo isn't sure which chat this is for \u2014 ask the user: " + choice +
                     "? Then call send_claude again with the chat they choose as target.";
  return answer;
}

const Json& answer_member(const Json& answer, std::string_view key) {
  // Static so that the reference returned for a missing member stays valid. A found member lies
  // inside `answer`, which must therefore outlive the result; don't pass a temporary and keep the
  // reference.
  static const Json null_value;
  const Json* member = base::find_member(answer, key);
  return member ? *member : null_value;
}

// A Route must carry at least one name, since front() on an empty list is undefined; Ask prints
// "[]" for none.
std::string debug_form(const live::RouteDecision& decision) {
  switch (decision.kind) {
    case live::RouteDecision::Kind::Route:
      return "Route(" + decision.names.front() + ")";
    case live::RouteDecision::Kind::Ask:
      return "Ask(" + names_list(decision.names) + ")";
    case live::RouteDecision::Kind::Nothing:
      break;
  }
  return "Nothing";
}

// The same holds here for Stop, which reads the first name unchecked.
std::string debug_form(const live::StopTarget& target) {
  switch (target.kind) {
    case live::StopTarget::Kind::Stop:
      return "Stop(" + target.names.front() + ")";
    case live::StopTarget::Kind::Ask:
      return "Ask(" + names_list(target.names) + ")";
    case live::StopTarget::Kind::Nothing:
      break;
  }
  return "Nothing";
}

}  // namespace lumo::voice::routing
