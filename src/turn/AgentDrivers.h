// The agent drivers as a turn's attempt calls them: one attempt of a chat's turn on Claude Code or
// on an Agent Client Protocol agent, with the turn's event sink and running turn. The realisations
// wrap the Claude Code driver and the protocol driver.
#pragma once

#include "base/Result.h"
#include "harness/acp/AcpTurn.h"
#include "harness/registry/TurnFailure.h"
#include "platform/ProcessCommand.h"
#include "records/ActivityItem.h"
#include "records/HarnessId.h"
#include "records/Session.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
struct RunningTurn;
}
namespace lumo::harness {
class ClaudeDriver;
}
namespace lumo::harness::acp {
class AcpLaunchFinder;
}  // namespace lumo::harness::acp

namespace lumo::turn {

struct AttemptRequest {
  std::string folder;  // the project folder
  records::Session chat;
  std::string work_folder;
  std::string prompt;
  bool announce = true;
  // Claude Code: the attempt takes over the turn the chat's kept process began by itself, and
  // writes no request.
  bool adopt = false;
  std::shared_ptr<platform::RunningTurn> running;
  std::function<void(const records::AcpEvent&)> sink;
  // Protocol agents: Lumo's effective approval mode, which the permission callback applies to the
  // agent's requests, and the environment additions.
  std::string permission_mode;
  platform::EnvPairs env;
  // Protocol agents: the sandbox the agent runs in, set as its mode option (Codex's
  // "workspace-write"); none leaves the agent's own default.
  std::optional<std::string> sandbox;
  // Protocol agents: the MCP server the agent connects to (Codex: the helper's tools as "lumo").
  std::optional<harness::acp::AcpMcpServer> mcp_server;
  // Protocol agents: the folders the chat's permission checks treat as its own, the work folder
  // first, and Lumo's data folder, which is never the agent's own even where a chat folder lies
  // inside it.
  std::vector<std::string> own_folders;
  std::string data_folder;
  // Run at most once, when the agent can't continue the chat's earlier session: records the
  // hand-over and gives the conversation so far for the new session. Empty for a chat without one.
  std::function<std::string()> handoff;
  // Called once the agent's final result is in (Claude Code's result line, a protocol agent's
  // answer to the prompt), before its process has ended.
  std::function<void()> on_result;
  // Claude Code: called with the id of the process that runs the turn as soon as it is known.
  std::function<void(int pid)> on_agent_process;
  // Protocol agents: the agent session the request goes on with (none: a new one), read once the
  // turn is ready for its request, after the cut of undone turns that ran while the agent started.
  std::function<std::optional<std::string>()> session_at_request;
  // Protocol agents: takes away the chat's cards once the agent can no longer take their answers.
  std::function<void()> withdraw_cards;
};

struct AttemptReply {
  std::string text;
  std::optional<std::string> stop_reason;
  bool is_error = false;
  std::optional<std::string> session_id;  // protocol agents: the session the agent reported
};

// One attempt; an error is the failure (its kind and its text) the turn classifies.
class AgentDriver {
 public:
  virtual ~AgentDriver() = default;
  virtual harness::TurnResult<AttemptReply> run_attempt(const AttemptRequest& request) = 0;
  // A turn of the chat (its record as the turn left it) ended: what its next turn can be made
  // ready for ahead of the request, the agent's program started, say. Nothing by default.
  virtual void prepare_next_turn(std::string_view folder, const records::Session& chat,
                                 const std::string& work_folder);
};

// Claude Code through its driver (which keeps the chat's status and the markers of its replies).
class ClaudeAgentDriver final : public AgentDriver {
 public:
  explicit ClaudeAgentDriver(harness::ClaudeDriver& driver) : m_driver(driver) {}
  harness::TurnResult<AttemptReply> run_attempt(const AttemptRequest& request) override;
  // Starts Claude Code for the next turn, so that the request finds it started.
  void prepare_next_turn(std::string_view folder, const records::Session& chat,
                         const std::string& work_folder) override;

 private:
  harness::ClaudeDriver& m_driver;
};

// Makes the permission callback of one attempt of a protocol agent's turn from the attempt's
// chat, folders and mode; an empty callback answers every request as cancelled.
using PermissionMaker = std::function<harness::acp::AcpPermissionFn(const AttemptRequest& request)>;

// The protocol agents through the protocol driver. Both must outlive this.
class AcpAgentDriver final : public AgentDriver {
 public:
  AcpAgentDriver(const harness::acp::AcpServices& services, const harness::acp::AcpLaunchFinder& finder,
                 PermissionMaker make_permission = {})
      : m_services(services), m_finder(finder), m_make_permission(std::move(make_permission)) {}
  harness::TurnResult<AttemptReply> run_attempt(const AttemptRequest& request) override;

 private:
  const harness::acp::AcpServices& m_services;
  const harness::acp::AcpLaunchFinder& m_finder;
  PermissionMaker m_make_permission;
};

// The driver of each agent: Claude Code's, and the protocol driver for the others.
struct AgentDrivers {
  AgentDriver* claude = nullptr;
  AgentDriver* acp = nullptr;
  AgentDriver* for_agent(records::HarnessId agent) const {
    return agent == records::HarnessId::Claude ? claude : acp;
  }
};

}  // namespace lumo::turn
