// What a chat runs beside its agent: its in-app terminals and its workspace's run script. Ending
// a chat ends them both; the agent's own turn is left alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo::terminal {
class RunTable;
class TerminalTable;
}  // namespace lumo::terminal

namespace lumo::commands {

class ChatSideWork {
 public:
  virtual ~ChatSideWork() = default;
  // Ends each in-app terminal of the chat with its process tree, then tells the windows
  // ("lumo://terms") when there was one.
  virtual void close_chat_terminals(std::string_view sid) = 0;
  // Stops the chat's run script when one is going, without waiting for it to end.
  virtual void stop_run_in_background(std::string_view sid) = 0;
  // Ends the in-app terminals opened in the directory.
  virtual void close_folder_terminals(std::string_view directory) = 0;
  // Stops the run scripts running for any of the directories.
  virtual void stop_runs_for_folders(const std::vector<std::string>& directories) = 0;
};

// The side work as the terminal and run tables hold it. Both must outlive this.
class TableSideWork final : public ChatSideWork {
 public:
  TableSideWork(terminal::TerminalTable& terminals, terminal::RunTable& runs) : m_terminals(terminals), m_runs(runs) {}
  void close_chat_terminals(std::string_view sid) override;
  void stop_run_in_background(std::string_view sid) override;
  void close_folder_terminals(std::string_view directory) override;
  void stop_runs_for_folders(const std::vector<std::string>& directories) override;

 private:
  terminal::TerminalTable& m_terminals;
  terminal::RunTable& m_runs;
};

}  // namespace lumo::commands
