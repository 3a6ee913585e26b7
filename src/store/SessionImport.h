// Agent sessions made into chats: the import of Claude Code's session files of a project and its
// workspaces, the import of other agents' session summaries, the rules that keep deleted,
// internal and already claimed sessions out, and the peek at a chat's first request and last
// answer. The imports report nothing; a session that can't be read is simply left for later.
#pragma once

#include "platform/Forward.h"
#include "records/HarnessId.h"
#include "records/Session.h"
#include "records/Workspace.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::store {

class AgentIndexCache;

// The summary of one agent session, as the lists of the agents' sessions give it.
struct AgentChat {
  std::string id;  // the agent's own session id
  std::string title;
  std::string cwd;  // the folder the session ran in
  std::optional<std::string> model;
  std::uint64_t created = 0;  // Unix ms; 0 when unknown
  std::uint64_t updated = 0;
  std::uint64_t msg_count = 0;
  records::HarnessId harness = records::HarnessId::Claude;

  bool operator==(const AgentChat&) const = default;
};

// A workspace id and the folder its sessions run in.
using WorkspaceFolderPair = std::pair<std::string, std::string>;

// Whether an agent's title marks a session the program ran for its own work.
bool is_internal_title(std::string_view title);

// Appends, in the records' order, the `directory` of every workspace that is not the root and
// differs byte for byte from the project folder.
void workspace_folders_of_project(std::vector<std::string>& folders,
                                  const std::vector<records::Workspace>& workspaces,
                                  std::string_view project_folder);

// The same workspaces as (id, folder) pairs, each folder made canonical when it can be.
std::vector<WorkspaceFolderPair> workspace_folder_pairs(const std::vector<records::Workspace>& workspaces,
                                                        std::string_view project_folder);

// The workspace whose folder holds `folder` (made canonical when it can be), the longest folder
// winning and a later pair winning a tie; nullopt when none holds it.
std::optional<std::string> match_folder_to_project(const std::vector<WorkspaceFolderPair>& pairs,
                                                   std::string_view folder);

// Adds to `ids` the agent session ids that the chats hold under ids of their own: each chat's
// `harness_session_id` and `prior_agent_ids`, other than the chat's own id.
void collect_chat_agent_ids(std::vector<records::Session> chats, std::set<std::string>& ids);
// The same for all the chats of the project.
std::set<std::string> claimed_agent_ids(const platform::DataFolder& data, std::string_view folder);

// Imports the Claude Code sessions run in `agent_folder` as chats of the project `folder`: a new
// chat per new session file (hidden and marked imported, in `workspace_id`), and fresh message
// counts and times for chats whose file changed since. Files whose stem is not a valid chat id
// are passed over.
void import_claude_sessions(const platform::DataFolder& data, AgentIndexCache& index, std::string_view folder,
                            std::string_view agent_folder, std::optional<std::string_view> workspace_id);
// The same for the project folder (workspace "main") and then each of its worktrees.
void import_claude_sessions_main(const platform::DataFolder& data, AgentIndexCache& index,
                                 std::string_view folder);

// The Claude Code sessions of the project folder and its worktrees that have messages and are
// not internal, folder by folder. Deleted and claimed sessions are listed too.
std::vector<AgentChat> list_agent_session_files(const platform::DataFolder& data, AgentIndexCache& index,
                                                std::string_view folder);

// Imports other agents' sessions as chats, each in the workspace whose folder holds its `cwd`
// ("main" when none does). Sessions already imported are updated only when they changed.
void import_agent_sessions(const platform::DataFolder& data, std::string_view folder,
                           const std::vector<AgentChat>& sessions);

// {"first": the chat's first request, "last": its last answer}, from Claude Code's session file
// when the chat has one that reads, else from the chat's transcript; two empty texts for an
// unknown chat.
nlohmann::ordered_json session_peek(const platform::DataFolder& data, AgentIndexCache& index,
                                    std::string_view folder, std::string_view sid);

}  // namespace lumo::store
