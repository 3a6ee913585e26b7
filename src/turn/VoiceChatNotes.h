// What a voice of several chats is told about the chat the user turns to: the chat they open in
// the hub, and the chat they press talk in. Each note goes to the cross-chat voice as project
// context; a talk note said before the voice is up waits for it a while.
#pragma once

#include "platform/Forward.h"
#include "records/Session.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumo::base {
class Runtime;
}

namespace lumo::turn {

// A chat by its project folder and id.
struct NotedChat {
  std::string folder;
  std::string sid;
  bool operator==(const NotedChat&) const = default;
};

// The live voices as these notes reach them: whether one runs, the chat the user talks to in the
// modes that have one, and the cross-chat voice's project context.
class ChatNoteVoices {
 public:
  virtual ~ChatNoteVoices() = default;
  virtual bool voice_running() = 0;
  // None before the user first pressed talk and after the talk chat ended.
  virtual std::optional<NotedChat> talk_chat() = 0;
  virtual void set_talk_chat(std::string_view folder, std::string_view sid) = 0;
  // Gives the cross-chat voice `note` as project context, which it takes in without answering.
  virtual void tell_router(const std::string& note) = 0;
};

// What the notes reach: the settings and chats, the runtime's timers for a note that waits, and
// the live voices. All outlive the notes, a waiting one too.
struct VoiceNoteParts {
  const platform::DataFolder& data;
  base::Runtime& runtime;
  ChatNoteVoices& voices;
};

// When a cross-chat voice mode is on and a voice runs, tells it which chat the user now looks at:
// in the modes with a talk chat, that the talk stays with the talk chat when that is another one;
// otherwise that what they say next is probably about this chat.
void note_chat_switch_to_voice(const VoiceNoteParts& parts, std::string_view folder, const records::Session& chat);

// The user pressed talk in the chat: with a talk chat (the plus and one-voice modes) it becomes
// the chat the user talks to and the voice hears so, at once or once it runs (checked every
// 250 ms for 10 seconds, and only while the chat is still the one talked to); in the other modes
// the voice hears which chat the user looks at. Nothing for a chat that does not load.
void voice_chat_note(const VoiceNoteParts& parts, std::string_view folder, std::string_view sid);

}  // namespace lumo::turn
