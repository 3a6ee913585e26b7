/*
 * Builds the JSON record of a request's destination by looking its chat up among the route
 * candidates. The target and the candidate list go through the same conversion, so both carry the
 * same keys and agent names.
 */
#include "turn/RouteTargetRecord.h"

#include "backend/VoiceModes.h"
#include "platform/DataFolder.h"
#include "platform/PathText.h"
#include "records/WorkingAgent.h"
#include "snapshot/RouteCandidates.h"
#include "turn/ChatRelay.h"
#include "turn/StatusRows.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

namespace {

using Json = nlohmann::ordered_json;

// Active chats are searched first, so an id in both lists gives the active entry. The pointer
// points into `candidates` and is valid only as long as that object.
const snapshot::RouteCandidate* find_candidate(const snapshot::RouteCandidates& candidates, std::string_view sid) {
  for (const auto* list : {&candidates.active, &candidates.recent})
    for (const snapshot::RouteCandidate& candidate : *list)
      if (candidate.sid == sid) return &candidate;
  return nullptr;
}

// The six-key form of the candidates, naming their agents as the user knows them.
Json candidate_values(std::vector<snapshot::RouteCandidate> candidates) {
  // The list is taken by value, so the renaming leaves the caller's candidates with their raw
  // agent names.
  for (snapshot::RouteCandidate& candidate : candidates) candidate.agent = records::agent_display_name(candidate.agent);
  return route_candidate_values(candidates);
}

}  // namespace

Json route_candidates_json(const platform::DataFolder& data, std::string_view folder,
                           const std::optional<std::string>& sid, bool routed) {
  const snapshot::RouteCandidates candidates = snapshot::route_candidates(data, sid);
  const snapshot::RouteCandidate* found = sid ? find_candidate(candidates, *sid) : nullptr;
  Json target;
  if (found) {
    // A one-element list is converted and its only value taken out.
    target = candidate_values({*found})[0];
  } else {
    target = Json::object();
    target["sid"] = sid ? Json(*sid) : Json();
    target["project"] = platform::path_last_component(folder);
    target["workspace"] = "";
    target["title"] = "";
    target["agent"] = "";
  }
  const bool router = backend::cross_chat_voice_on(data);
  Json record = Json::object();
  record["target"] = std::move(target);
  record["routed"] = routed;
  record["router"] = router;
  // The key is present even with the router off, as an empty array.
  record["candidates"] = router ? candidate_values(candidates.active) : Json::array();
  return record;
}

}  // namespace lumo::turn
