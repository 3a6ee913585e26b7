#include "commands/ShellSetupApp.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "shell/Shell.h"
#include "turn/QuestionFlow.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace lumo::commands {

namespace {

constexpr std::string_view kRunIt = "Run it";
constexpr std::string_view kDontRun = "Don't run it";
// The script as the card shows it: its first lines, enough to judge it by.
constexpr std::size_t kShownLines = 40;
constexpr std::size_t kShownBytes = 4000;

std::string shown_script(std::string_view text) {
  std::string shown;
  std::size_t at = 0;
  bool cut = false;
  for (std::size_t lines = 0; at < text.size() && !cut; ++lines) {
    if (lines == kShownLines || shown.size() >= kShownBytes) {
      cut = true;
      break;
    }
    const std::size_t end = std::min(text.find('\n', at), text.size());
    cut = end - at > kShownBytes;
    shown += base::to_valid_utf8(text.substr(at, std::min(end - at, kShownBytes))) + "\n";
    at = end + 1;
  }
  if (cut) shown += "…\n";
  return shown;
}

// The card that asks whether a project's set-up or archive script may run: "Run it" or "Don't run
// it".
nlohmann::ordered_json project_script_card(const workspace::ProjectScriptAsk& ask) {
  using Json = nlohmann::ordered_json;
  const bool archive = ask.kind == workspace::ProjectScriptKind::Archive;
  const std::string_view word = workspace::project_script_word(ask.kind);
  const std::string description = fmt::format(
      "The workspace {} has {} script that came with the project ({}). It runs as you, on this "
      "computer, so "
      "Lumo asks once for each version of it.\n\n{}",
      ask.workspace_name, archive ? "an archive" : "a setup", ask.label, shown_script(ask.text));
  Json options = Json::array(
      {Json{{"label", std::string(kRunIt)}, {"description", "Lumo won't ask again until the script changes"}},
       Json{{"label", std::string(kDontRun)},
            {"description",
             archive ? "The workspace goes without it" : "The workspace is set up without it"}}});
  return Json{
      {"questions", Json::array({Json{{"header", archive ? "Archive script" : "Setup script"},
                                      {"question", fmt::format("Run this project's {} script?", word)},
                                      {"description", description},
                                      {"options", std::move(options)}}})}};
}

// Only "Run it", chosen alone, says yes; a cancelled card, a typed answer or anything else is a no.
bool allows_project_script(const nlohmann::ordered_json& answer) {
  const nlohmann::ordered_json* answers = base::find_member(answer, "answers");
  if (!answers || !answers->is_array() || answers->empty()) return false;
  const nlohmann::ordered_json* picked = base::find_member((*answers)[0], "selected");
  return picked && picked->is_array() && picked->size() == 1 && (*picked)[0] == kRunIt;
}

}  // namespace

void ShellSetupApp::emit(std::string_view event, std::string payload) {
  m_shell.emit(event, shell::JsonText{std::move(payload)});
}

void ShellSetupApp::start_next_for_chat(std::string_view folder, std::string_view sid) {
  if (m_next) m_next(folder, sid);
}

void ShellSetupApp::set_questions(turn::QuestionFlow* flow) {
  std::unique_lock lock(m_questions_lock);
  m_questions = flow;
}

bool ShellSetupApp::ask_to_run_project_script(const workspace::ProjectScriptAsk& ask) {
  std::shared_lock lock(m_questions_lock);
  if (!m_questions) return false;
  // Only the user's click or key in the question window says yes to running the project's code.
  turn::AskOutcome outcome = m_questions->ask_user_questions(ask.sid, records::JsonValue(project_script_card(ask)),
                                                             turn::CardAnswers::WindowOnly);
  return outcome.answered && allows_project_script(outcome.answer.get());
}

void ShellSetupApp::withdraw_project_script_ask(std::string_view sid) {
  std::shared_lock lock(m_questions_lock);
  if (m_questions) m_questions->cancel_chat_questions(sid, "the workspace's setup was stopped");
}

}  // namespace lumo::commands
