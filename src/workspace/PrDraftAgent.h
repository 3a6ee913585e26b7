// The agent that drafts a pull request's title and body, as the pull request work asks it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumo::workspace {

// One internal turn in the project's active chat (or a new one), and that chat's title.
class PrDraftAgent {
 public:
  virtual ~PrDraftAgent() = default;
  // The turn's reply; none when the turn failed or was refused.
  virtual std::optional<std::string> run_turn(std::string_view folder, std::string prompt) = 0;
  // The title of the application's active chat when it belongs to the project.
  virtual std::optional<std::string> active_chat_title(std::string_view folder) = 0;
};

}  // namespace lumo::workspace
