// The application's side of the workspace set-up over the shell: the setup table's events go to
// every window as "lumo://setup", and the question whether a project's own set-up script may run
// to the question window as a card.
#pragma once

#include "workspace/SetupTable.h"

#include <functional>
#include <shared_mutex>
#include <string_view>

namespace lumo::shell {
class Shell;
}
namespace lumo::turn {
class QuestionFlow;
}

namespace lumo::commands {

class ShellSetupApp final : public workspace::SetupApp {
 public:
  // `shell` must outlive this.
  explicit ShellSetupApp(shell::Shell& shell) : m_shell(shell) {}

  using NextStep = std::function<void(std::string_view folder, std::string_view sid)>;
  // What a chat does once its set-up finished; set before any set-up runs.
  void set_next_step(NextStep next) { m_next = std::move(next); }
  // Where the user is asked; until it is set, and after it is cleared, a project's script that
  // needs the user's OK doesn't run. Clearing waits for the questions still open, so answer them
  // first (the flow cancels them all when Lumo quits).
  void set_questions(turn::QuestionFlow* flow);

  void emit(std::string_view event, std::string payload) override;
  void start_next_for_chat(std::string_view folder, std::string_view sid) override;
  bool ask_to_run_project_script(const workspace::ProjectScriptAsk& ask) override;
  void withdraw_project_script_ask(std::string_view sid) override;

 private:
  shell::Shell& m_shell;
  NextStep m_next;
  std::shared_mutex m_questions_lock;  // shared while a question is open
  turn::QuestionFlow* m_questions = nullptr;
};

}  // namespace lumo::commands
