// The live voice's commands: starting and stopping it, typing to it, which chat it serves and what
// state it is in, its spoken replies off and on, and the files that go with a chat's next spoken
// request.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_live_voice_commands(CommandRegistry& registry);

}  // namespace lumo::commands
