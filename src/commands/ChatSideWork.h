// What a chat runs beside its agent: its in-app terminals and its workspace's run script. Ending
// a chat ends them both; the agent's own turn is left alone.
#pragma once

#include <string_view>

namespace lumo::commands {

class ChatSideWork {
 public:
  virtual ~ChatSideWork() = default;
  // Ends each in-app terminal of the chat with its process tree, then tells the windows
  // ("lumo://terms") when there was one.
  virtual void close_chat_terminals(std::string_view sid) = 0;
  // Stops the chat's run script when one is going, without waiting for it to end.
  virtual void stop_run_in_background(std::string_view sid) = 0;
};

}  // namespace lumo::commands
