// The running turns as the workspace code asks about them: whether an agent works in a folder
// before its files are put back, and whether a chat's turn runs before its workspace is archived.
#pragma once

#include "workspace/FolderIdle.h"
#include "workspace/MergedWork.h"

namespace lumo::platform {
class TurnRegistry;
}

namespace lumo::commands {

struct ChatProcessEnding;

class RegistryRunningTurns final : public workspace::RunningTurns {
 public:
  // The registry must outlive this.
  explicit RegistryRunningTurns(const platform::TurnRegistry& turns) : m_turns(turns) {}
  bool running_turn_matches(const std::function<bool(const std::filesystem::path&)>& test) override;

 private:
  const platform::TurnRegistry& m_turns;
};

// What runs for the chats, as the merged-work archive asks. Only the agent turns are there yet:
// no Run or in-app terminal runs in the application.
class RegistryChatActivity final : public workspace::ChatActivity {
 public:
  // Without `ending`, ending a workspace's processes does nothing. Both must outlive this.
  explicit RegistryChatActivity(const platform::TurnRegistry& turns, const ChatProcessEnding* ending = nullptr)
      : m_turns(turns), m_ending(ending) {}
  bool turn_running(std::string_view sid) override;
  bool run_going(std::string_view) override { return false; }
  bool terminal_busy(std::string_view) override { return false; }
  std::vector<std::string> busy_items(std::string_view) override { return {}; }
  void end_chat_processes(std::string_view folder, std::string_view workspace_id) override;

 private:
  const platform::TurnRegistry& m_turns;
  const ChatProcessEnding* m_ending;
};

}  // namespace lumo::commands
