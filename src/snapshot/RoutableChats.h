// What the voice is told of the chats it can route to: the list its list_targets tool answers
// with (the chats that can be talked to now, the closed ones, the open GitHub items to start from,
// the projects and the current chat), and the current chat's record that find_target gives back.
#pragma once

#include "snapshot/GithubStart.h"
#include "snapshot/RouteCandidates.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace lumo::snapshot {

// The list, one line feed after every line: the ACTIVE chats (with their state and about text),
// the RECENT ones when there are any, the first 8 items OPEN ON GITHUB when there are any, the
// PROJECTS with their notes, and the CURRENT chat when it is a candidate.
std::string routable_chats_text(const RouteCandidates& candidates, const GithubItemsList& github);

// {"id", "name": "<project>/<workspace>", "title"}: a chat as the voice's target tools name it.
nlohmann::ordered_json route_target_json(const RouteCandidate& chat);

// The same of the current chat (searched among the active
// chats, then the recent ones); none without a current chat or when it is no candidate.
std::optional<nlohmann::ordered_json> current_target_json(const RouteCandidates& candidates);

}  // namespace lumo::snapshot
