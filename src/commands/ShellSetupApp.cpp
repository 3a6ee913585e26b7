#include "commands/ShellSetupApp.h"

#include "backend/AnalyticsQueue.h"
#include "shell/Shell.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

void ShellSetupApp::emit(std::string_view event, std::string payload) {
  m_shell.emit(event, shell::JsonText{std::move(payload)});
}

void ShellSetupApp::start_next_for_chat(std::string_view folder, std::string_view sid) {
  if (m_next) m_next(folder, sid);
}

void ShellSetupApp::track_setup_done(std::string_view outcome, std::uint64_t secs) {
  if (m_analytics)
    m_analytics->track_action("workspace", "setup_done", nlohmann::ordered_json{{"outcome", outcome}, {"secs", secs}});
}

void ShellSetupApp::track_setup_failed(const workspace::SetupFailure& failure) {
  if (!m_analytics) return;
  m_analytics->track_shown("setup_failed", nlohmann::ordered_json::object());
  m_analytics->track_error("workspace", failure.code == -1 ? "setup_spawn_failed" : "setup_exit", false,
                           nlohmann::ordered_json{{"exit", failure.code}, {"where", failure.kind}});
}

void ShellSetupApp::track_create_failed() {
  if (m_analytics) m_analytics->track_error("workspace", "create_failed", false, nlohmann::ordered_json::object());
}

}  // namespace lumo::commands
