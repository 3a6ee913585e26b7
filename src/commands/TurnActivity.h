// The running turns as the workspace code asks about them: whether an agent works in a folder
// before its files are put back, and whether a chat's turn runs before its workspace is archived.
#pragma once

#include "workspace/FolderIdle.h"
#include "workspace/MergedWork.h"

namespace lumo::platform {
class TurnRegistry;
}

namespace lumo::commands {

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
  explicit RegistryChatActivity(const platform::TurnRegistry& turns) : m_turns(turns) {}
  bool turn_running(std::string_view sid) override;
  bool run_going(std::string_view) override { return false; }
  bool terminal_busy(std::string_view) override { return false; }
  std::vector<std::string> busy_items(std::string_view) override { return {}; }
  // FIXME: end the workspace's kept agent processes, its chats' terminals and Runs once they run
  // in the application; an archive is refused anyway while a chat's turn runs.
  void end_chat_processes(std::string_view, std::string_view) override {}

 private:
  const platform::TurnRegistry& m_turns;
};

}  // namespace lumo::commands
