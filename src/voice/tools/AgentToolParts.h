// What the voice tools that read and change the chats' agents reach beyond the tool answers: the
// active chat, the running turns, the agents' readiness and models, the backend's agent pick, the
// hand-over to another agent, the spoken requests still in flight and the chats' task lists.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"
#include "records/Session.h"
#include "store/ChatTasks.h"
#include "turn/VoiceChatChanges.h"

#include <functional>  // std::move_only_function
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {
class TurnRegistry;
}
namespace lumo::store {
class AgentModels;
class AgentReadinessSource;
}  // namespace lumo::store
namespace lumo::turn {
class ActiveChat;
}

namespace lumo::voice::live {

class InflightVoiceRequests;

// The answer of the backend's "agentpick" call, or none (not signed in, or it failed).
using AgentPickDone = std::move_only_function<void(std::optional<records::JsonValue>)>;

// What the agent tools ask of the application beyond the chats' state.
class AgentToolSide {
 public:
  virtual ~AgentToolSide() = default;
  // The backend's "agentpick" call; `done` runs once, on a runtime worker or on the caller's thread.
  virtual void agent_pick(records::JsonValue body, AgentPickDone done) = 0;
  // Moves the active chat's work to a new chat on another agent (turn::hand_over_to_agent).
  virtual Result<std::string> hand_over(std::string_view folder, std::string_view agent,
                                        const std::optional<turn::ModelChoice>& model,
                                        const std::optional<std::string>& effort,
                                        const std::optional<std::string>& task) = 0;
  // In the one-voice mode: the routing's summary of the chats the user's words name, or none when
  // they name none.
  virtual std::optional<records::JsonValue> read_tasks_summary(std::string_view words) = 0;
};

// Tools without the backend or the chats' routing: the pick gets no answer, no work is handed
// over, and no summary is made.
class NoAgentToolSide final : public AgentToolSide {
 public:
  void agent_pick(records::JsonValue, AgentPickDone done) override { done(std::nullopt); }
  Result<std::string> hand_over(std::string_view, std::string_view, const std::optional<turn::ModelChoice>&,
                                const std::optional<std::string>&, const std::optional<std::string>&) override {
    return Error("Lumo can't hand the work to another agent here");
  }
  std::optional<records::JsonValue> read_tasks_summary(std::string_view) override { return std::nullopt; }
};

inline AgentToolSide& no_agent_tool_side() {
  static NoAgentToolSide none;
  return none;
}

struct AgentToolParts {
  turn::ActiveChat& active_chat;
  const platform::TurnRegistry& turns;
  store::AgentReadinessSource& readiness;
  store::AgentModels& models;
  AgentToolSide& side = no_agent_tool_side();
  const InflightVoiceRequests& inflight;
  store::TodoSource todos;
};

}  // namespace lumo::voice::live
