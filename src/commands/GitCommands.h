// The commands of the git status that onboarding and the settings show: `git_check` (the status,
// fresh with `full`, else from its short cache) and `git_choose` (adopt a git the user picked).
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_git_commands(CommandRegistry& registry);

}  // namespace lumo::commands
