// What a voice of several chats is told about the chat the user turns to: the chat they open in
// the hub, and the chat they press talk in. Each note goes to the cross-chat voice as project
// context; a talk note said before the voice is up waits for it a while.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"

#include <string_view>

namespace lumo::base {
class Runtime;
}
namespace lumo::voice::live {
class VoiceRegistry;
}

namespace lumo::commands {

struct CommandContext;

// What the notes reach: the settings and chats, the runtime's timers for a note that waits, and
// the live voices (none: this Lumo has no live voice, and nothing is said). All outlive the notes.
struct VoiceNoteParts {
  const platform::DataFolder& data;
  base::Runtime& runtime;
  voice::live::VoiceRegistry* voices = nullptr;
};

// When a cross-chat voice mode is on and a voice runs, tells it which chat the user now looks at:
// in the modes with a talk chat, that the talk stays with the talk chat when that is another one;
// otherwise that what they say next is probably about this chat.
// The app's: its data folder, runtime and live voices.
VoiceNoteParts voice_note_parts(CommandContext& context);

void note_chat_switch_to_voice(const VoiceNoteParts& parts, std::string_view folder, const records::Session& chat);

// The user pressed talk in the chat: with a talk chat (the plus and one-voice modes) it becomes
// the chat the user talks to and the voice hears so, at once or once it runs (checked every
// 250 ms for 10 seconds, and only while the chat is still the one talked to); in the other modes
// the voice hears which chat the user looks at. Nothing for a chat that does not load.
void voice_chat_note(const VoiceNoteParts& parts, std::string_view folder, std::string_view sid);

}  // namespace lumo::commands
