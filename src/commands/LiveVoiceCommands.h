// The live voice's commands: starting and stopping it, typing to it, which chat it serves and what
// state it is in, its spoken replies off and on, and the files that go with a chat's next spoken
// request.
#pragma once

namespace lumo::voice {
class VoiceAudio;
}

namespace lumo::commands {

class CommandRegistry;
struct CommandContext;

void add_live_voice_commands(CommandRegistry& registry);

// Spoken replies off (true) or on: the analytics event "silent" (every call), the voice's flag,
// the last state's `silent` and "lumo://silent-changed" to every window. The body of the command
// "gemini_set_silent", and what the restore at start applies.
void gemini_set_silent(CommandContext& context, voice::VoiceAudio& audio, bool silent);

}  // namespace lumo::commands
