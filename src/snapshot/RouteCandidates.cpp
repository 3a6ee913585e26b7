#include "snapshot/RouteCandidates.h"

#include "base/JsonTree.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "records/Workspace.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "store/WorkspaceStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::snapshot {

namespace {

constexpr std::size_t kActivePerProject = 8;
constexpr std::size_t kRecentInAll = 15;

struct Listed {
  RouteCandidate candidate;
  std::uint64_t updated = 0;
};

void newest_first(std::vector<Listed>& chats) {
  std::ranges::stable_sort(chats, [](const Listed& a, const Listed& b) { return a.updated > b.updated; });
}

}  // namespace

RouteCandidate describe_route_candidate(const RouteProject& project, const records::Session& chat,
                                        const records::Workspace* workspace) {
  RouteCandidate candidate;
  candidate.project_folder = project.folder;
  candidate.project = project.name;
  candidate.sid = chat.id;
  candidate.title = chat.title.empty() ? "New session" : chat.title;
  candidate.agent = chat.harness;
  candidate.status = chat.status;
  candidate.workspace = "root";
  if (workspace) {
    candidate.workspace = workspace->naming ? "new chat" : workspace->name;
    if (!workspace->implicit) candidate.branch = workspace->branch;
  }
  return candidate;
}

RouteCandidate describe_route_candidate(const platform::DataFolder& data, const RouteProject& project,
                                        const records::Session& chat) {
  std::optional<records::Workspace> workspace;
  if (chat.workspace_id) workspace = store::load_workspace(data, project.folder, *chat.workspace_id);
  return describe_route_candidate(project, chat, workspace ? &*workspace : nullptr);
}

RouteCandidates route_candidates(const platform::DataFolder& data, const std::optional<std::string>& current) {
  RouteCandidates candidates;
  candidates.current = current;
  std::vector<Listed> active, recent;
  const nlohmann::ordered_json settings = data.read_config();
  const nlohmann::ordered_json* listed_projects = base::find_member(settings, "recent_projects");
  if (!listed_projects || !listed_projects->is_array()) return candidates;
  for (const nlohmann::ordered_json& item : *listed_projects) {
    auto entry = store::recent_project_entry(item);
    if (!entry) continue;
    const RouteProject project{entry->first, entry->second};
    candidates.projects.push_back(project);
    std::vector<records::Session> chats = store::list_sessions(data, project.folder);
    std::ranges::stable_sort(chats, [](const records::Session& a, const records::Session& b) {
      return a.updated > b.updated;
    });
    std::size_t project_active = 0;
    for (const records::Session& chat : chats) {
      if (chat.archived) continue;
      const bool eligible = !chat.hidden || chat.status == "running" || (current && chat.id == *current);
      // Only a chat that is kept is described (its workspace read).
      if (eligible && project_active < kActivePerProject) {
        active.push_back({describe_route_candidate(data, project, chat), chat.updated});
        ++project_active;
      } else if (recent.size() < kRecentInAll) {
        recent.push_back({describe_route_candidate(data, project, chat), chat.updated});
      }
    }
  }
  newest_first(active);
  newest_first(recent);
  for (Listed& listed : active)
    candidates.active.push_back(std::move(listed.candidate));
  for (Listed& listed : recent)
    candidates.recent.push_back(std::move(listed.candidate));
  return candidates;
}

std::vector<const RouteCandidate*> all_route_candidates(const RouteCandidates& candidates) {
  std::vector<const RouteCandidate*> all;
  for (const auto* list : {&candidates.active, &candidates.recent})
    for (const RouteCandidate& candidate : *list) all.push_back(&candidate);
  return all;
}

const RouteCandidate* find_route_candidate(const RouteCandidates& candidates, std::string_view sid) {
  for (const RouteCandidate* candidate : all_route_candidates(candidates))
    if (candidate->sid == sid) return candidate;
  return nullptr;
}

}  // namespace lumo::snapshot
