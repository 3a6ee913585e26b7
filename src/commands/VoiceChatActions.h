// What the voice's chat tools ask of the chats: make the chat the user named the current one, and
// start a chat from a GitHub issue or pull request. Each gives the voice a sentence to act on,
// or (as the error) the sentence that says why nothing was done.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::commands {

struct CommandContext;

// The chat `target` names among the chats the voice can reach (its id, spaces around it ignored),
// opened and made the active chat, which the microphone follows. The text names the chat: "Current
// session is now <chat>." while a cross-chat voice serves the chats, else "Now talking to <chat> —
// say goodbye briefly; its own voice takes over.".
Result<std::string> open_project_by_voice(CommandContext& context, std::string_view target);

// A chat started from a GitHub item: its record's place and the first message for its agent.
struct VoiceStartedChat {
  std::string status;
  std::string folder;
  std::string sid;
  std::string prompt;
};

// Starts a new chat, with the agent a new chat gets, in the recent project the words name (the
// active project when they name none), for the open pull request ("pr") or issue ("issue") with
// that number. Blocking: it reads the project's GitHub items.
Result<VoiceStartedChat> new_chat_for_voice(CommandContext& context, std::string_view project_words,
                                            std::string_view kind, std::uint64_t number);

}  // namespace lumo::commands
