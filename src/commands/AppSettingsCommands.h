// The application's general commands: reading and changing the settings file, whether onboarding
// is done, the recent error log, and opening a web link in the user's browser.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_app_settings_commands(CommandRegistry& registry);

}  // namespace lumo::commands
