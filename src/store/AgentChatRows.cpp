/*
 * Joins agent sessions with the project's stored chats, deletion records and workspaces to build
 * JSON rows. agent_chat_rows reads those stores once, before its loop, so all rows of a call rest
 * on the same reading. The other functions stand apart from it: one maps requested ids back to
 * chats, the others turn workspace records into rows and fill in a missing git status.
 */
#include "store/AgentChatRows.h"

#include "platform/FileTree.h"
#include "records/HarnessId.h"
#include "store/ChatDeletion.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace lumo::store {

using nlohmann::ordered_json;

namespace {

// Each chat under its id and its agent session id; a later chat of the list wins a key.
std::map<std::string, const records::Session*> chat_lookup(const std::vector<records::Session>& chats) {
  // The values point into `chats`, so that vector must outlive the map and stay unchanged;
  // agent_chat_rows keeps it as a const local beside the map.
  std::map<std::string, const records::Session*> lookup;
  for (const records::Session& chat : chats) {
    lookup[chat.id] = &chat;
    if (chat.harness_session_id) lookup[*chat.harness_session_id] = &chat;
  }
  return lookup;
}

// The label of the worktree a session ran in, from the project's workspaces as listed once.
ordered_json workspace_label(const std::vector<records::Workspace>& workspaces,
                             const std::vector<WorkspaceFolderPair>& pairs, std::string_view session_folder) {
  auto id = match_folder_to_project(pairs, session_folder);
  if (!id) return nullptr;
  auto workspace = std::ranges::find(workspaces, *id, &records::Workspace::id);
  // A matched id can still lack a label: an implicit workspace gives null, as does an id the list
  // doesn't hold.
  if (workspace == workspaces.end() || workspace->implicit) return nullptr;
  if (workspace->naming) return "new chat";
  return workspace->name;
}

}  // namespace

ordered_json agent_chat_rows(const platform::DataFolder& data, std::string_view folder,
                             const std::vector<AgentChat>& sessions) {
  const std::vector<records::Session> chats = list_sessions(data, folder);
  const auto lookup = chat_lookup(chats);
  const std::set<std::string> deleted = deleted_chat_ids(data, folder);
  const std::vector<records::Workspace> workspaces = list_workspaces(data, folder);
  const std::vector<WorkspaceFolderPair> pairs = workspace_folder_pairs(workspaces, folder);

  ordered_json rows = ordered_json::array();
  std::set<std::string> seen;
  for (const AgentChat& session : sessions) {
    // insert reports false for an id already seen: with ids a, b, a the third session adds no row,
    // even if its title differs.
    if (session.id.empty() || !seen.insert(session.id).second) continue;
    auto linked = lookup.find(session.id);
    const records::Session* chat = linked == lookup.end() ? nullptr : linked->second;
    // Deletion is tested first: a session in the deleted set shows "deleted" even when a chat
    // still links to it, though its title may then still come from that chat.
    const char* state = deleted.contains(session.id) ? "deleted" : chat ? "in_lumo" : "new";
    ordered_json row;
    row["id"] = session.id;
    row["harness"] = records::harness_id_text(session.harness);
    row["title"] = chat && !chat->title.empty() ? chat->title : session.title;
    row["updated"] = session.updated;
    row["msg_count"] = session.msg_count;
    row["workspace"] = workspace_label(workspaces, pairs, session.cwd);
    row["state"] = state;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> imported_chat_ids(const platform::DataFolder& data, std::string_view folder,
                                           const std::vector<std::string>& requested) {
  const std::set<std::string> wanted(requested.begin(), requested.end());
  std::vector<std::string> ids;
  for (const records::Session& chat : list_sessions(data, folder)) {
    // One condition tests both ids, so a chat matched by both is listed once; a requested id that
    // no chat carries simply yields nothing.
    if (wanted.contains(chat.id) || (chat.harness_session_id && wanted.contains(*chat.harness_session_id)))
      ids.push_back(chat.id);
  }
  return ids;
}

ordered_json workspace_row(const records::Workspace& workspace) {
  ordered_json row = records::workspace_to_value(workspace);
  // With a status on the record the row stays as workspace_to_value made it, and the disk isn't
  // asked about the folder.
  if (!workspace.git_status) {
    row["git_status"] = ordered_json{{"exists", platform::path_exists(workspace.directory)},
                                     {"changed", 0},
                                     {"pending", 0},
                                     {"ahead", 0},
                                     {"branch", workspace.branch}};
  }
  return row;
}

ordered_json workspace_rows(const std::vector<records::Workspace>& workspaces) {
  ordered_json rows = ordered_json::array();
  for (const records::Workspace& workspace : workspaces)
    rows.push_back(workspace_row(workspace));
  return rows;
}

}  // namespace lumo::store
