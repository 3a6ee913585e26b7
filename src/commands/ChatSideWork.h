// What a chat runs beside its agent: its in-app terminals, its workspace's run script and its
// workspace's set-up. Ending a chat ends them all; the agent's own turn is left alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo::terminal {
class RunTable;
class TerminalTable;
}  // namespace lumo::terminal

namespace lumo::workspace {
class SetupRunner;
}

namespace lumo::commands {

class ChatSideWork {
 public:
  virtual ~ChatSideWork() = default;
  // Ends each in-app terminal of the chat with its process tree, then tells the windows
  // ("lumo://terms") when there was one.
  virtual void close_chat_terminals(std::string_view sid) = 0;
  // Stops the chat's run script when one is going, without waiting for it to end.
  virtual void stop_run_in_background(std::string_view sid) = 0;
  // Stops the set-up of the chat's workspace while it runs, so it neither goes on unseen nor
  // starts the chat's waiting request once it ends; without waiting for it to end.
  virtual void stop_chat_setup(std::string_view sid) = 0;
  // Ends the in-app terminals opened in the directory.
  virtual void close_folder_terminals(std::string_view directory) = 0;
  // Stops the run scripts running for any of the directories.
  virtual void stop_runs_for_folders(const std::vector<std::string>& directories) = 0;
  // Removes a deleted chat's run record and run log, now or once its run has ended.
  virtual void forget_chat_run_files(std::string_view sid) = 0;
};

// The side work as the terminal and run tables and the set-up runner hold it. All must outlive this.
class TableSideWork final : public ChatSideWork {
 public:
  TableSideWork(terminal::TerminalTable& terminals, terminal::RunTable& runs, workspace::SetupRunner& setups)
      : m_terminals(terminals), m_runs(runs), m_setups(setups) {}
  void close_chat_terminals(std::string_view sid) override;
  void stop_run_in_background(std::string_view sid) override;
  void stop_chat_setup(std::string_view sid) override;
  void close_folder_terminals(std::string_view directory) override;
  void stop_runs_for_folders(const std::vector<std::string>& directories) override;
  void forget_chat_run_files(std::string_view sid) override;

 private:
  terminal::TerminalTable& m_terminals;
  terminal::RunTable& m_runs;
  workspace::SetupRunner& m_setups;
};

}  // namespace lumo::commands
