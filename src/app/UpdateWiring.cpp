/*
 * Makes the updater from the application's runtime, clock and log and the built-in configuration,
 * and passes the updater's desktop requests on to the shell, the hub window and the platform.
 */
#include "app/UpdateWiring.h"

#include "app/App.h"
#include "app/AuxWindows.h"
#include "app/TestSwitches.h"
#include "backend/ApiBase.h"
#include "backend/Updates.h"
#include "config/BuiltinConfig.h"
#include "platform/ProcessInfo.h"
#include "platform/ProgramReplace.h"
#include "shell/Shell.h"

#include <filesystem>

namespace lumo::app {

void AppUpdateDesktop::request_quit() {
  m_app.shell.request_exit(0);
}

void AppUpdateDesktop::show_hub() {
  // The qualifier is needed: inside the class a plain show_hub finds this method, which takes no
  // argument.
  app::show_hub(m_app);
}

bool AppUpdateDesktop::shutting_down() {
  return platform::system_shutting_down(m_app.log);
}

std::unique_ptr<backend::Updates> make_updates(App& app, AppUpdateDesktop& desktop, backend::BackendApp& events,
                                               platform::Analytics& analytics, backend::HttpClient& http) {
  std::filesystem::path program_folder;
  // With no program path the folder stays empty, and the updater is still made.
  if (auto program = platform::current_program_path()) program_folder = program->parent_path();
  std::error_code ec;
  // The error_code overload reports a failed lookup without throwing, and /tmp then stands in.
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return std::make_unique<backend::Updates>(
      events, analytics, http, app.runtime, app.clock, app.log,
      backend::UpdateOptions{
          .api_base = backend::api_base_url(),
          .current_version = std::string(config::kVersion),
          .public_key = update_key(config::builtin_config().updater_pubkey),
          .program_folder = std::move(program_folder),
          .temp_folder = std::move(temp),
          .desktop = desktop});
}

}  // namespace lumo::app
