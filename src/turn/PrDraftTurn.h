// The agent that drafts pull requests as an internal turn of the project's active chat.
#pragma once

#include "workspace/PrDraftAgent.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {
class DataFolder;
}  // namespace lumo::platform

namespace lumo::turn {

class ActiveChat;
class TurnRunner;

// The draft's turn through the turn runner, in the windows' active chat when it is one of the
// project's (else a new chat, as for every turn without a chat), as an internal turn: the prompt
// is not recorded as the user's message and nothing of it is announced.
class TurnPrDraftAgent final : public workspace::PrDraftAgent {
 public:
  // All must outlive the agent.
  TurnPrDraftAgent(TurnRunner& runner, ActiveChat& active, const platform::DataFolder& data)
      : m_runner(runner), m_active(active), m_data(data) {}

  std::optional<std::string> run_turn(std::string_view folder, std::string prompt) override;
  std::optional<std::string> active_chat_title(std::string_view folder) override;

 private:
  TurnRunner& m_runner;
  ActiveChat& m_active;
  const platform::DataFolder& m_data;
};

}  // namespace lumo::turn
