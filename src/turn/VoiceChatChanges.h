// What the voice may change about the chats' agents: a chat's model or effort in place, and the
// hand-over of the active chat's work to a new chat on another agent, each answered with the
// sentence the voice model passes on. The agent and model come from the known lists (an agent
// id, a catalogue's model), never as the user's words.
#pragma once

#include "base/Result.h"
#include "records/HarnessId.h"
#include "records/Session.h"
#include "turn/AgentSwitch.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::backend {
class AnalyticsQueue;
}
namespace lumo::platform {
class DataFolder;
class TurnRegistry;
}  // namespace lumo::platform
namespace lumo::store {
class AgentReadinessSource;
}

namespace lumo::turn {

class ActiveChat;

// A model of a chat's agent: its id in the agent's catalogue and the label said to the user.
struct ModelChoice {
  std::string id;
  std::string label;
};

// None, or, when the active chat belongs to `folder` and its agent is working, the refusal "Not
// switched — <agent> is still working on this chat. Ask the user: ...".
std::optional<std::string> active_chat_with_process(ActiveChat& active, const platform::TurnRegistry& turns,
                                                    const platform::DataFolder& data, std::string_view folder);

// Changes the chat's model and/or effort in its record; the sentence for the voice model, or the
// failure "This chat wasn't found.". Leaves a note in the chat and records the "chat_action".
Result<std::string> switch_chat_model(const platform::DataFolder& data, const platform::TurnRegistry& turns,
                                      backend::AnalyticsQueue* analytics, std::string_view folder,
                                      std::string_view sid, const std::optional<ModelChoice>& model,
                                      const std::optional<std::string>& effort);

// What the hand-over needs: the agents' readiness and install hints, and the switch itself
// (switch_chat_agent over the turn services).
struct HandOverParts {
  ActiveChat& active;
  const platform::TurnRegistry& turns;
  const platform::DataFolder& data;
  store::AgentReadinessSource& readiness;
  std::function<std::string(records::HarnessId)> install_hint;
  std::function<Result<records::Session>(std::string_view folder, const AgentSwitch& request)> switch_agent;
};

// Moves the active chat's work (of `folder`) to a new chat on `agent`, the task going with it;
// the sentence for the voice model, or the refusal (unknown agent, the active chat still working,
// not installed (kind NotInstalled), not signed in, the switch's own failure). Blocking.
Result<std::string> hand_over_to_agent(const HandOverParts& parts, std::string_view folder, std::string_view agent,
                                       const std::optional<ModelChoice>& model, const std::optional<std::string>& effort,
                                       const std::optional<std::string>& task);

}  // namespace lumo::turn
