// The permission callback of an agent that speaks the Agent Client Protocol: the chat's mode
// decides without the user where it allows, and every other request becomes a permission card.
// A request counts as destructive when it acts outside the chat's folders, deletes, moves, runs a
// command, or fetches from the web; reads and searches are inside only when every path they name
// lies inside the chat's folders. Lumo's own records (its data folder) are never inside.
#pragma once

#include "base/Forward.h"
#include "harness/acp/AcpTurn.h"
#include "turn/AgentDrivers.h"
#include "turn/OwnToolCheck.h"
#include "turn/QuestionFlow.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumo::turn {

// What the callback is made with when a chat's turn starts.
struct AgentPermissionContext {
  QuestionFlow* flow = nullptr;
  OwnToolCheck* own = nullptr;  // none: no call passes as the helper's
  std::string work_folder;
  // The chat's work folder first, then the further folders the agent is given.
  std::vector<std::string> allowed_folders;
  // Lumo's data folder ("~/.lumo"): what lies in it is never the agent's own, even inside an
  // allowed folder, except in the worktrees Lumo once made there.
  std::string data_folder;
  std::string mode;        // "auto", "ask", "ask-destructive" or "plan"
  std::string agent_name;  // "Codex", ...
  std::string sid;
  // A "notice" line for the turn's log.
  std::function<void(std::string)> notice;
  base::Logger* log = nullptr;
};

// The card's question for the request (one "Permission" question with the agent's options).
records::JsonValue agent_permission_request(const AgentPermissionContext& context,
                                            const harness::acp::AcpPermissionCard& ask);
// Decides one request; nullopt is "cancelled". Blocks while a card waits.
std::optional<harness::acp::AcpPermissionChoice> agent_permission_card(const AgentPermissionContext& context,
                                                                      const harness::acp::AcpPermissionCard& ask);
harness::acp::AcpPermissionFn agent_permission_fn(AgentPermissionContext context);

// The driver's maker of each attempt's callback: the chat, its own folders and effective mode
// from the attempt, and the attempt's notices into its turn. The flow and check must outlive it.
PermissionMaker agent_permission_maker(QuestionFlow& flow, OwnToolCheck* own, base::Logger& log);

// The path made absolute and normal: what exists resolved, the rest lexically.
std::string canonicalize_lenient(const std::string& path);

}  // namespace lumo::turn
