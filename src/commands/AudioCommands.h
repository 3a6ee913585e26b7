// The microphone and audio device commands: the level meter (start, stop, read), the microphone's
// status and mute, the device lists, the per-device voice settings and the microphone's permission.
#pragma once

namespace lumo::commands {

class CommandRegistry;

void add_audio_commands(CommandRegistry& registry);

}  // namespace lumo::commands
