// The next- and previous-chat shortcuts: the chat after (or before) the active one among the
// chats a spoken request can go to, opened as the active chat, its voice told why.
#pragma once

namespace lumo::commands {

struct CommandContext;

// Opens the chat `step` (+1 or -1) places from the active one among the route candidates
// (counted round the list; the first when the active chat is not among them), moves the
// microphone to its voice (unless one voice serves all chats) and asks that voice to say the chat's
// name. Nothing without candidates; a chat that won't open is logged as "[lumo] session_cycle:
// <error>". Blocking: run it on the blocking pool.
void cycle_session_by_hotkey(CommandContext& context, int step);

}  // namespace lumo::commands
