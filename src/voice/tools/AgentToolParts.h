// What the voice tools that read and change the chats' agents reach beyond the tool answers: the
// active chat, the running turns, the agents' readiness and models, the backend's agent pick, the
// hand-over to another agent, the spoken requests still in flight and the chats' task lists.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"
#include "records/Session.h"
#include "store/ChatTasks.h"
#include "turn/VoiceChatChanges.h"

#include <functional>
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

// The backend's "agentpick" call: its answer, or none (not signed in, or it failed); `done` runs
// once, on a runtime worker or on the caller's thread.
using AgentPickDone = std::move_only_function<void(std::optional<records::JsonValue>)>;
using AgentPickCall = std::function<void(records::JsonValue body, AgentPickDone done)>;

// In the one-voice mode: the routing's summary of the chats the user's words name, or none when
// they name none.
using ReadTasksSummary = std::function<std::optional<records::JsonValue>(std::string_view words)>;

struct AgentToolParts {
  turn::ActiveChat& active_chat;
  const platform::TurnRegistry& turns;
  store::AgentReadinessSource& readiness;
  store::AgentModels& models;
  AgentPickCall agent_pick;
  // Moves the active chat's work to a new chat on another agent (turn::hand_over_to_agent).
  std::function<Result<std::string>(std::string_view folder, std::string_view agent,
                                    const std::optional<turn::ModelChoice>& model,
                                    const std::optional<std::string>& effort, const std::optional<std::string>& task)>
      hand_over;
  const InflightVoiceRequests& inflight;
  store::TodoSource todos;
  ReadTasksSummary read_tasks_summary;
};

}  // namespace lumo::voice::live
