// The running turns as the workspace code asks about them: whether an agent works in a folder
// before its files are put back, and whether a chat's turn runs before its workspace is archived.
#pragma once

#include "workspace/FolderIdle.h"
#include "workspace/MergedWork.h"

namespace lumo::platform {
class TurnRegistry;
}
namespace lumo::terminal {
class RunTable;
class TerminalTable;
}  // namespace lumo::terminal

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

// What runs for the chats, as the merged-work archive and the chat-busy check ask: the agent
// turns, the in-app terminals and the runs.
// The terminals and runs of the chats; without them nothing but the turns is known to run.
struct ChatSideTables {
  const terminal::TerminalTable* terminals = nullptr;
  const terminal::RunTable* runs = nullptr;
};

class RegistryChatActivity final : public workspace::ChatActivity {
 public:
  // Without `ending`, ending a workspace's processes does nothing. All must outlive this.
  explicit RegistryChatActivity(const platform::TurnRegistry& turns, const ChatProcessEnding* ending = nullptr,
                                ChatSideTables side = {})
      : m_turns(turns), m_ending(ending), m_side(side) {}
  bool turn_running(std::string_view sid) override;
  bool run_going(std::string_view sid) override;
  bool terminal_busy(std::string_view sid) override;
  // The commands the chat's busy terminals run, then its run's command while it has not exited.
  std::vector<std::string> busy_items(std::string_view sid) override;
  void end_chat_processes(std::string_view folder, std::string_view workspace_id) override;

 private:
  const platform::TurnRegistry& m_turns;
  const ChatProcessEnding* m_ending;
  ChatSideTables m_side;
};

}  // namespace lumo::commands
