// The front end asking for the icon of a link's site (`favicon_learn`): the learning runs on the
// blocking pool and answers the icon's data URL or null.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_link_icon_commands(CommandRegistry& registry);

}  // namespace lumo::commands
