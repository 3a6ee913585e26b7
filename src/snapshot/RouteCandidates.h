// The chats of the recent projects that a request can be routed to: those that can be talked to
// now (open in the hub, running, or the current chat; at most 8 per project) and the closed ones
// that can be reopened (at most 15 in all), newest first. Archived chats are never candidates.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"
#include "records/Workspace.h"
#include "snapshot/RouteSummaries.h"
#include "store/ChatTasks.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::store {
class AgentIndexCache;
}

namespace lumo::snapshot {

struct RouteCandidates {
  std::vector<RouteCandidate> active;
  std::vector<RouteCandidate> recent;
  std::vector<RouteProject> projects;
  std::optional<std::string> current;
};

// One chat of a project as a candidate: "New session" for an empty title; the workspace label
// "root" without a readable workspace, "new chat" while it is being named, else its name; the
// workspace's branch (none for the project's root); where its agent works; and what it is about:
// the chat's own about text when it has one, else its first request and its last answer
// ("<first> — last: <last>", each on one line and cut to 110 characters), followed by
// " [tasks <done>/<total>]" when it has a task list.
RouteCandidate describe_route_candidate(const platform::DataFolder& data, const RouteProject& project,
                                        const records::Session& chat);
// The same with the chat's workspace record already read (null: the chat has none, or it does not
// load), without the about text (the router makes its own summaries, route_candidate_summaries);
// the work folder is the workspace's folder when it still exists.
RouteCandidate describe_route_candidate(const RouteProject& project, const records::Session& chat,
                                        const records::Workspace* workspace);

// The about text of a chat, as above; `peeks` reads the agents' own session files.
std::string route_about_text(const platform::DataFolder& data, std::string_view folder,
                             const records::Session& chat, store::AgentIndexCache& peeks,
                             const store::TodoSource& todos);

// The first non-blank line of the project's newest note, trimmed and cut to 160 characters (159
// and "…" when longer); empty without a note.
std::string latest_project_note(const platform::DataFolder& data, std::string_view folder);

// Read afresh from the settings and the chat store at each call; never fails. A candidate's title
// is "New session" for an empty one, its workspace "root" without a readable workspace, "new chat"
// while that is being named, else the workspace's name.
RouteCandidates route_candidates(const platform::DataFolder& data, const std::optional<std::string>& current);

// The active candidates, then the recent ones, each list in its order.
std::vector<const RouteCandidate*> all_route_candidates(const RouteCandidates& candidates);
// The first of them with the chat id; null when none has it.
const RouteCandidate* find_route_candidate(const RouteCandidates& candidates, std::string_view sid);

}  // namespace lumo::snapshot
