// The commands that read a chat's transcript (whole, in pages by byte offset, or what was
// appended since a poll) and that add the user's notes and command lines to it.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_chat_transcript_commands(CommandRegistry& registry);

}  // namespace lumo::commands
