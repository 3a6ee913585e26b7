// What the one voice for all chats is told that the user did not say: the talk chat's writers
// (pressing talk in a chat, muting), the note a mute leaves for the voice's next turn, the note of
// which chat is on screen and which one the user talks to, and the instruction that relays a
// routed request's finished turn.
#pragma once

#include "platform/Forward.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice::routing {

// The user pressed talk in this chat: it becomes the talk chat, and a note left by an earlier mute
// is dropped before the voice hears it.
void set_talk_chat(std::string_view project_folder, std::string_view session_id);

// The user muted: the talk chat ends and, when there was one, the voice's next turn carries a note
// that the talk with it (by its title when given) has ended. Without a talk chat nothing changes.
void muted_chat_note(const std::optional<std::string>& title);

// The note left for the voice's next turn, taken out (none left behind).
std::optional<std::string> take_pending_state_note();

// "(Lumo state, not from the user: viewing <chat on screen> · talking to <talk chat>. …)", each
// part "none" when there is no such chat (the chat on screen also when no recent project holds it).
std::string viewing_state_note(const platform::DataFolder& data, const std::optional<std::string>& active_chat_id);

// What the voice says when the agent of a routed request has finished: the chat's spoken headline
// when it was taken at or after `since_ms` and holds more than white space, else the reply itself.
// `language` names the user's Indian language when their words showed one.
std::string chat_speak_instruction(const platform::DataFolder& data, std::string_view project_folder,
                                   const std::optional<std::string>& session_id, std::uint64_t since_ms,
                                   std::string_view reply, const std::optional<std::string>& language);

// The mute handling's part while one voice serves all chats (`voice_mega`, or the retired
// `voice_super_plus`): the talk chat ends with a note naming its title ("New session" for a blank
// one; no title when it does not load). Nothing in the other modes.
void note_mute_to_voice(const platform::DataFolder& data);

}  // namespace lumo::voice::routing
