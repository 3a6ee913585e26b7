// What making a chat or a project active brings along in the application, through the commands'
// context: the state the user leaves, the sweep of the chats never used, and the chats' voices.
#pragma once

#include "commands/CommandContext.h"
#include "turn/ChatOperations.h"

#include <optional>

namespace lumo::commands {

class ContextChatSides final : public turn::ActiveChatSides {
 public:
  // The context is made after the turn group's services that hold these sides: nothing is brought
  // along before it is attached. What it refers to must outlive the sides' use.
  void attach(const CommandContext& context) { m_context.emplace(context); }

  void save_active_chat(const records::Session& chat) override;
  void chat_visited() override;
  void no_chat_active() override;
  void project_made_active(std::string_view folder) override;
  void chats_hidden() override;

 private:
  std::optional<CommandContext> m_context;
};

}  // namespace lumo::commands
