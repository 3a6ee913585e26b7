// Which chat a spoken request is for in the plus mode ("voice_super_plus"): the user's chats
// listed under unique labels with a short description each, the voice's own target taken only
// when it answers Lumo's last question, else the backend's router (POST /v1/route) with its two
// verdicts merged, and a decision in code when the router fails or says nothing usable. Also the
// "Not sent" answers for a question or a decline.
#pragma once

#include "platform/Forward.h"
#include "snapshot/RouteCandidates.h"
#include "voice/live/RouteTargets.h"
#include "voice/routing/RouterDecision.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

// One chat of the plus router's list.
struct PlusChatEntry {
  std::string chat_label;  // unique within the list
  std::string session_id;
  std::string project_folder;
  std::string description;
};

// "project …, workspace …, agent …, title "…"" with what the chat is about, its tasks and its last
// request when it has them; at most 690 characters.
std::string plus_chat_description(const platform::DataFolder& data, const snapshot::RouteCandidate& chat,
                                  const store::TodoSource& todos);

// The first 40 of the candidates (the active ones first), labelled apart.
std::vector<PlusChatEntry> plus_chat_entries(const platform::DataFolder& data,
                                             const snapshot::RouteCandidates& candidates,
                                             const store::TodoSource& todos);

// The two verdicts as one: either alone, the same one once, else a question among both's chats.
std::optional<live::RouteDecision> merge_route_decisions(const std::optional<live::RouteDecision>& first,
                                                         const std::optional<live::RouteDecision>& second);

// The decision in code over session ids: the voice's target when it is a candidate's id, else the
// chat the words name, else the active chat, else a question.
live::RouteDecision code_route_decision(const snapshot::RouteCandidates& candidates, std::string_view request,
                                        const std::optional<std::string>& target);

// The decision over session ids, with the candidates it was made among.
struct PlusDecision {
  live::RouteDecision decision;
  snapshot::RouteCandidates candidates;
};

// Decides where the request goes; blocks while the router answers (at most 12 seconds). Never
// fails.
PlusDecision plus_decide(const RouterParts& parts, std::string_view instruction,
                         const std::optional<std::string>& voice_target, const std::vector<std::string>& conversation);

// {"status": "Not sent …"} for a question or a decline, the question naming the offered chats;
// {} for a route.
nlohmann::ordered_json plus_unsure_texts(const live::RouteDecision& decision,
                                         const snapshot::RouteCandidates& candidates);

}  // namespace lumo::voice::routing
