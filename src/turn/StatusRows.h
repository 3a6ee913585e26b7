// The lists built from what goes on in the chats right now: the agents the Quit window says are
// at work, the background commands of kept Claude Code processes, the texts of a chat's waiting
// requests, and the notch menu's chat rows with their one-word state. Plain functions: each keeps
// the order of its input and never fails; only running_work takes a lock (the running-turn
// registry's, briefly, per chat).
#pragma once

#include "harness/claude/KeptClaude.h"
#include "platform/RequestQueue.h"
#include "turn/QueueSources.h"
#include "records/Session.h"
#include "records/WorkingAgent.h"
#include "snapshot/RouteSummaries.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::platform {
class DataFolder;
class TurnRegistry;
}

namespace lumo::turn {

// A chat with the project folder that holds it and, for a chat in a named workspace, the
// workspace's label ("new chat" while it is being named).
struct ChatInProject {
  records::Session chat;
  std::string folder;
  std::optional<std::string> workspace_label;
};

// One `Working` per chat whose id `running` accepts; its name is the workspace label, else the
// title, else "New session".
std::vector<records::Working> running_work_entries(const std::vector<ChatInProject>& chats,
                                                   const std::function<bool(std::string_view sid)>& running);

// The chats of the recent projects (in the settings' order, then each project's list order) whose
// turn runs now, then those of projects no longer on the list whose turn still runs. The registry
// is asked twice: a turn that ended in between drops out. Never fails: unreadable settings,
// projects or chats contribute nothing.
std::vector<records::Working> running_work(const platform::DataFolder& data, const platform::TurnRegistry& turns);

// Where a chat lives: the project folder and the chat's label (an empty folder and the chat id
// when no recent project holds it).
using ChatLocator = std::function<std::pair<std::string, std::string>(std::string_view sid)>;

// The Quit window's "servers": {"folder", "sid", "name", "cmd"} for each chat with running
// background commands that is not already listed as working.
nlohmann::ordered_json background_command_rows(const std::vector<harness::ClaudeChatActivity>& chats,
                                               const std::vector<records::Working>& working,
                                               const ChatLocator& locate);

std::vector<std::string> candidate_project_folders(const std::vector<snapshot::RouteProject>& projects);

// The notch menu's rows {"sid", "title", "project", "workspace", "state", "current"} for the first
// `limit` candidates. The state: "needs" (in `attention`), "error" or "running" (the candidate's
// status), "ready" (the turn ended after the user last looked), else "idle".
nlohmann::ordered_json notch_chat_rows(const platform::DataFolder& data,
                                       const std::vector<snapshot::RouteCandidate>& candidates, std::size_t limit,
                                       const std::set<std::string, std::less<>>& attention,
                                       const std::optional<std::string>& active_sid);

// The voice's form of the candidates: {"sid", "project", "workspace", "title", "agent", "about"}.
nlohmann::ordered_json route_candidate_values(const std::vector<snapshot::RouteCandidate>& candidates);

}  // namespace lumo::turn
