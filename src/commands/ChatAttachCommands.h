// The commands that put files in a chat's uploads folder (".lumo-uploads" in the folder its agent
// works in) for its next request: a pasted image, and images the user dropped or picked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::commands {

class CommandRegistry;

void add_chat_attach_commands(CommandRegistry& registry);

}  // namespace lumo::commands
