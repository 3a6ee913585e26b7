/*
 * Builds the rows that describe chats: those with a running turn, those with background commands,
 * and route candidates. running_work finds the records of the chats the turn registry names, and
 * running_work_entries asks once more which still run and gives them their names. A list of that
 * kind is what background_command_rows takes to leave out chats already shown as working. Nothing
 * is kept between calls, and the JSON rows follow the order of their input.
 */
#include "turn/StatusRows.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "store/WorkspaceStore.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

// Keeps the order of `chats` and drops those for which `running` says no at this moment.
std::vector<records::Working> running_work_entries(const std::vector<ChatInProject>& chats,
                                                   const std::function<bool(std::string_view sid)>& running) {
  std::vector<records::Working> entries;
  for (const ChatInProject& entry : chats) {
    const records::Session& chat = entry.chat;
    if (!running(chat.id)) continue;
    // An empty label counts as none: a chat with an empty label and the title "Fix login" is named
    // "Fix login", and one without either is "New session".
    std::string name = entry.workspace_label && !entry.workspace_label->empty() ? *entry.workspace_label
                       : !chat.title.empty()                                    ? chat.title
                                                                                : std::string("New session");
    entries.push_back(records::Working{.folder = entry.folder,
                                       .sid = chat.id,
                                       .name = std::move(name),
                                       .agent = records::agent_display_name(chat.harness),
                                       .harness = chat.harness});
  }
  return entries;
}

namespace {

// The chat of `folder` with its workspace's label: a workspace being named is "new chat"; one
// whose name is still empty leaves the title.
ChatInProject chat_in_project(const platform::DataFolder& data, records::Session chat,
                              const std::string& folder) {
  // Stays unset when the chat has no workspace, or when its workspace can't be loaded or is
  // implicit; the name then falls back to the title.
  std::optional<std::string> label;
  if (chat.workspace_id) {
    auto workspace = store::load_workspace(data, folder, *chat.workspace_id);
    if (workspace && !workspace->implicit)
      label = workspace->naming ? std::string("new chat") : workspace->name;
  }
  return ChatInProject{std::move(chat), folder, std::move(label)};
}

}  // namespace

std::vector<records::Working> running_work(const platform::DataFolder& data, const platform::TurnRegistry& turns) {
  // The registry names the chats with a turn: only their records are read, in each recent
  // project, in the list's order (newest `updated` first).
  const std::vector<std::string> running = turns.running_turn_chats();
  // With no turn running, neither the settings nor any chat record is read.
  if (running.empty()) return {};
  std::vector<ChatInProject> chats;
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(data))) {
    std::vector<records::Session> found;
    for (const std::string& sid : running)
      if (auto chat = store::load_session(data, project.folder, sid)) found.push_back(std::move(*chat));
    // Sorted within one project, so the order of the projects comes first. Chats with equal
    // `updated` stay in the registry's order.
    std::ranges::stable_sort(found, std::ranges::greater{}, &records::Session::updated);
    for (records::Session& chat : found) {
      // Asked again because the turn may have ended while the records were read.
      if (turns.running_turn(chat.id))
        chats.push_back(chat_in_project(data, std::move(chat), project.folder));
    }
  }
  // A turn whose project left the list meanwhile still works: the quit would cut it off unasked.
  for (const std::string& sid : running) {
    // Keeps a chat found above from being listed twice. One whose turn had ended by then gets past
    // this test, and the check at the end drops it.
    if (std::ranges::any_of(chats, [&](const ChatInProject& entry) { return entry.chat.id == sid; }))
      continue;
    const std::optional<std::string> folder = store::find_session_in_any_project(data, sid);
    if (!folder) continue;
    if (auto chat = store::load_session(data, *folder, sid))
      chats.push_back(chat_in_project(data, std::move(*chat), *folder));
  }
  // The list of ids is only as fresh as the start of this function, so the registry has the last
  // word on each chat.
  return running_work_entries(chats, [&turns](std::string_view sid) { return turns.running_turn(sid) != nullptr; });
}

Json background_command_rows(const std::vector<harness::ClaudeChatActivity>& chats,
                             const std::vector<records::Working>& working, const ChatLocator& locate) {
  Json rows = Json::array();
  for (const harness::ClaudeChatActivity& chat : chats) {
    // A chat with a turn under way already has its entry in `working`, so its commands get no row
    // of their own.
    if (std::ranges::any_of(working, [&](const records::Working& w) { return w.sid == chat.sid; })) continue;
    auto [folder, name] = locate(chat.sid);
    Json row = Json::object();
    row["folder"] = std::move(folder);
    row["sid"] = chat.sid;
    row["name"] = std::move(name);
    // The tasks share one row: "make" and "npm test" become "make, npm test". Without tasks a
    // general phrase fills the field.
    row["cmd"] = chat.tasks.empty() ? std::string("a background command") : fmt::format("{}", fmt::join(chat.tasks, ", "));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> candidate_project_folders(const std::vector<snapshot::RouteProject>& projects) {
  std::vector<std::string> folders;
  for (const snapshot::RouteProject& project : projects) folders.push_back(project.folder);
  return folders;
}

// Gives at most `limit` rows, taken from the front of `candidates`; a limit of 0 gives an empty
// array.
Json notch_chat_rows(const platform::DataFolder& data, const std::vector<snapshot::RouteCandidate>& candidates,
                     std::size_t limit, const std::set<std::string, std::less<>>& attention,
                     const std::optional<std::string>& active_sid) {
  Json rows = Json::array();
  for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) {
    const snapshot::RouteCandidate& candidate = candidates[i];
    // Needed only for the "ready" test. A record that can't be loaded doesn't cost the candidate
    // its row.
    const auto chat = store::load_session(data, candidate.project_folder, candidate.sid);
    // The first test that holds wins, so a running chat that wants attention shows "needs".
    // "Ready" means ended after it was last seen: an end at 500 is ready when seen at 400, but
    // idle when seen at 500. A chat never seen counts as seen at 0.
    const char* state = "idle";
    if (attention.contains(candidate.sid))
      state = "needs";
    else if (candidate.status == "error")
      state = "error";
    else if (candidate.status == "running")
      state = "running";
    else if (chat && chat->ended_at && *chat->ended_at > chat->seen_at.value_or(0))
      state = "ready";
    Json row = Json::object();
    row["sid"] = candidate.sid;
    row["title"] = candidate.title;
    row["project"] = candidate.project;
    row["workspace"] = candidate.workspace;
    row["state"] = state;
    // False in each row when no chat is active.
    row["current"] = active_sid && *active_sid == candidate.sid;
    rows.push_back(std::move(row));
  }
  return rows;
}

// One value per candidate in the same order, so a place in the result is also a place in
// `candidates`. The project's folder and the status are not passed on.
Json route_candidate_values(const std::vector<snapshot::RouteCandidate>& candidates) {
  Json values = Json::array();
  for (const snapshot::RouteCandidate& candidate : candidates) {
    Json value = Json::object();
    value["sid"] = candidate.sid;
    value["project"] = candidate.project;
    value["workspace"] = candidate.workspace;
    value["title"] = candidate.title;
    value["agent"] = candidate.agent;
    value["about"] = candidate.about;
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace lumo::turn
