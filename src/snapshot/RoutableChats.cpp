/*
 * Turns a set of route candidates into what the voice tools answer with: a plain text list and
 * small JSON records. The text grows by appending to one string in a fixed order of sections, and
 * empty recent and GitHub sections lose their heading too. The text's last line and the JSON
 * record of the current chat go through the same lookup, so they name the same chat, or both leave
 * it out.
 */
#include "snapshot/RoutableChats.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::snapshot {

namespace {

constexpr std::size_t kGithubLines = 8;

// Goes inside the brackets right after the agent, so it brings its own leading space and dot:
// "[agent · RUNNING]". Any status other than these two adds nothing.
std::string_view state_mark(const RouteCandidate& chat) {
  if (chat.status == "error") return " \u00b7 error";
  if (chat.status == "running") return " \u00b7 RUNNING";
  return {};
}

// The result points into `candidates`, so it holds only while that object lives and its lists stay
// unchanged. A current id that is in neither list, such as that of an archived chat, gives null
// just like no current id.
const RouteCandidate* current_candidate(const RouteCandidates& candidates) {
  return candidates.current ? find_route_candidate(candidates, *candidates.current) : nullptr;
}

}  // namespace

std::string routable_chats_text(const RouteCandidates& candidates, const GithubItemsList& github) {
  std::string text = "ACTIVE (can be talked to now \u2014 route here):\n";
  if (candidates.active.empty()) text += "  (none)\n";
  for (const RouteCandidate& chat : candidates.active)
    text += fmt::format("  \u2022 {}/{} [{}{}] \"{}\" \u2014 {} (id {})\n", chat.project, chat.workspace,
                        chat.agent, state_mark(chat), chat.title,
                        chat.about.empty() ? "no turns yet" : chat.about, chat.sid);
  if (!candidates.recent.empty()) {
    text += "RECENT (closed; can be reopened with switch_session):\n";
    for (const RouteCandidate& chat : candidates.recent)
      text += fmt::format("  \u2022 {}/{} [{}] \"{}\" (id {})\n", chat.project, chat.workspace, chat.agent,
                          chat.title, chat.sid);
  }
  // Worked out before the heading is written, so that no heading stands over an empty list.
  const std::vector<StartCandidate> items = github_start_items(candidates.projects, github);
  if (!items.empty()) {
    text += "OPEN ON GITHUB (start a session from one with start_from, after the user confirms):\n";
    for (std::size_t at = 0; at < items.size() && at < kGithubLines; ++at)
      text += fmt::format("  \u2022 {} {} #{} \"{}\"\n", items[at].project, items[at].kind, items[at].number,
                          items[at].title);
  }
  text += "PROJECTS:\n";
  for (const RouteProject& project : candidates.projects)
    text += "  \u2022 " + project.name + (project.note.empty() ? "" : " \u2014 " + project.note) + "\n";
  if (const RouteCandidate* chat = current_candidate(candidates))
    text += fmt::format("CURRENT: {}/{} \"{}\" (id {})\n", chat->project, chat->workspace, chat->title,
                        chat->sid);
  return text;
}

nlohmann::ordered_json route_target_json(const RouteCandidate& chat) {
  // An ordered object keeps the keys in the order they are set here: id, name, title.
  nlohmann::ordered_json target = nlohmann::ordered_json::object();
  target["id"] = chat.sid;
  target["name"] = chat.project + "/" + chat.workspace;
  target["title"] = chat.title;
  return target;
}

std::optional<nlohmann::ordered_json> current_target_json(const RouteCandidates& candidates) {
  const RouteCandidate* chat = current_candidate(candidates);
  if (!chat) return std::nullopt;
  return route_target_json(*chat);
}

}  // namespace lumo::snapshot
