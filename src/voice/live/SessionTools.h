// The voice's chat-list tools: the project's previous chats, a new chat from a GitHub issue or pull
// request, and the switch to another chat (or its voice).
#pragma once

namespace lumo::voice::live {

struct VoiceToolParts;
class VoiceToolCall;

// list_sessions: {"sessions": the project's previous chats as one text}.
void list_sessions_tool(const VoiceToolParts& parts, const VoiceToolCall& call);

}  // namespace lumo::voice::live
