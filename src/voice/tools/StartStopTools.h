// The voice tools that start and stop work: a chained task of two or three agents (chain), the
// stop of a chat's running turn (stop_agent), and a new chat, with the user's task handed to it
// when they gave one (new_workspace), in the project the one-voice mode picks from their words.
#pragma once

#include "base/Result.h"
#include "records/Session.h"
#include "turn/ChatOperations.h"
#include "voice/live/ProjectCandidates.h"
#include "voice/live/VoiceContext.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::backend {
class ServerClient;
}
namespace lumo::store {
class AgentReadinessSource;
class AgentModels;
}  // namespace lumo::store
namespace lumo::turn {
class ChainActions;
struct VoiceStopServices;
}  // namespace lumo::turn

namespace lumo::voice::live {

struct VoiceToolParts;

// A chat made for the voice (turn::new_chat_in_project).
using NewVoiceChat = turn::NewVoiceChat;

// One step of a chained task as the voice resolved it.
struct VoiceChainStep {
  std::string agent;  // agent id
  std::optional<std::string> model;
  std::optional<std::string> label;
  std::optional<std::string> effort;
  std::string part;
  bool plan = false;
  std::optional<std::string> helper;
  bool operator==(const VoiceChainStep&) const = default;
};

// The projects, chats and chains the tools start work in. The calls block.
class StartStopWork {
 public:
  virtual ~StartStopWork() = default;
  // The app's active project folder, none when no project is open.
  virtual std::optional<std::string> active_project() = 0;
  // A new chat in the project with the agent a new chat gets, made the active chat; the refusal
  // ("No agent is ready — ...") when it can't be made.
  virtual Result<NewVoiceChat> new_chat(std::string_view folder) = 0;
  // Starts the chain in the chat: the sentence for the voice model, or why it did not start.
  virtual Result<std::string> start_chain(std::string_view folder, std::string_view sid, std::string_view job,
                                          const std::vector<VoiceChainStep>& steps) = 0;
};

// Tools that can start no work: no project is open, and a new chat or a chain is refused with
// what the voice should tell the user.
class NoStartStopWork final : public StartStopWork {
 public:
  std::optional<std::string> active_project() override { return std::nullopt; }
  Result<NewVoiceChat> new_chat(std::string_view folder) override;
  Result<std::string> start_chain(std::string_view folder, std::string_view sid, std::string_view job,
                                  const std::vector<VoiceChainStep>& steps) override;
};

StartStopWork& no_start_stop_work();

// What the tools reach. A part left out makes its tool answer that it can't do that here.
struct StartStopParts {
  const turn::VoiceStopServices* stop = nullptr;
  StartStopWork& work = no_start_stop_work();
  store::AgentReadinessSource* readiness = nullptr;
  store::AgentModels* models = nullptr;
  // The client of the server: the agent pick and the projects' router; none given: neither is asked.
  backend::ServerClient* backend = nullptr;
  // The user's actions on a chain (chain_control); none: the voice can only tell a chain's state.
  turn::ChainActions* chain_actions = nullptr;
};

// The task bodies the dispatcher starts, one per tool; each answers its call once.
void run_chain_tool(const VoiceToolParts& parts, VoiceContext context, std::string id, nlohmann::ordered_json args);
void run_stop_tool(const VoiceToolParts& parts, VoiceContext context, std::string id, nlohmann::ordered_json args);
void run_new_workspace_tool(const VoiceToolParts& parts, VoiceContext context, std::string id,
                            nlohmann::ordered_json args);

// The spoken agent name as an agent id where it is a known way of saying one ("Claude Code",
// "anti gravity", "open-code"); any other text trimmed and lower-cased.
std::string normalize_harness_name(std::string_view text);

// The chain's say-back: "{agent} — {part}" per step ("{agent} ({model label})" with a label),
// joined by ", then ".
std::string chain_plan_text(const std::vector<VoiceChainStep>& steps);

// Each run of adjacent steps with one agent folded into its first step, which then asks the agent
// to give the later parts to a helper of its own and check the result.
std::vector<VoiceChainStep> chain_helper_prompt(const std::vector<VoiceChainStep>& steps);

// The question of a new chat's project: "is it for X? Ask the user which project.", "which
// project: X or Y? Ask the user." or "which project?".
std::string new_chat_project_question(const std::vector<std::string>& names);

}  // namespace lumo::voice::live
