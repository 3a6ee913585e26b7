// The backend's router as both of the one voice's routings ask it: the request body's parts (the
// conversation's last lines, the chats' cards, the snapshot's id), the POST /v1/route call waited
// for, the chats it offers and its notes on them read from its answer, and the decisions in the
// form the log lines show.
#pragma once

#include "backend/ServerClient.h"
#include "voice/live/ChatSummaries.h"
#include "voice/live/RouteTargets.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

// What the router is asked about: the rest of the latest conversation line that begins "User: ",
// trimmed, or the instruction when that rest is blank or no line begins so.
std::string router_request(std::string_view instruction, const std::vector<std::string>& conversation);

// The last eight conversation lines, oldest first, each on one line and cut to 400 characters.
nlohmann::ordered_json router_convo(const std::vector<std::string>& conversation);

// [{"id": <router name>, "card": <summary>}, ...] in the pairs' order.
nlohmann::ordered_json router_card_objects(const std::vector<live::ChatSummaryPair>& cards);

// A snapshot's id: the time it was taken, in lowercase hexadecimal.
std::string router_snapshot_id(std::uint64_t now_ms);

// POST /v1/route with `body` within `timeout`, waited for on this thread (a blocking worker).
backend::BackendOutcome call_router(backend::ServerClient& server, nlohmann::ordered_json body,
                                    std::chrono::seconds timeout = std::chrono::seconds(20));

// The chats the router offered among `names` (each "chat" of "decide"'s "candidates" that names
// one) and its note on how each differs from the others, cut to 80 characters.
struct RouterOffers {
  std::vector<std::string> offered;
  std::map<std::string, std::string> notes;
};
RouterOffers read_router_offers(const nlohmann::ordered_json& decide, const std::vector<std::string>& names);

// The router's two verdicts, each when its answer gives it as text: its "label", and in "decide"
// its "decision" with the "chat" that names.
struct RouterVerdicts {
  std::optional<std::string> label;
  std::optional<live::RouteDecide> decide;
};
RouterVerdicts read_router_verdicts(const nlohmann::ordered_json& answer);

// The "Not sent" answer for a routing that did not route: a decline, or a question among the
// chats as `choices` phrase them ("which chat they mean" without any); {} for a route.
nlohmann::ordered_json not_sent_answer(const live::RouteDecision& decision, const std::vector<std::string>& choices);

// The member of an answer object, or null when the answer is no object or lacks it.
const nlohmann::ordered_json& answer_member(const nlohmann::ordered_json& answer, std::string_view key);

// "Route(name)", "Ask([a, b])", "Nothing"; and the stop's "Stop(name)", "Ask([a, b])", "Nothing".
std::string debug_form(const live::RouteDecision& decision);
std::string debug_form(const live::StopTarget& target);

}  // namespace lumo::voice::routing
