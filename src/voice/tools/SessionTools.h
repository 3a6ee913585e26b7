// The voice's chat-list tools: the project's previous chats, a new chat from a GitHub issue or pull
// request, and the switch to another chat (or its voice).
#pragma once

namespace lumo::voice::live {

struct VoiceToolParts;
class VoiceToolCall;

// list_sessions: {"sessions": the project's previous chats as one text}.
void list_sessions_tool(const VoiceToolParts& parts, const VoiceToolCall& call);

// start_from: {"status": what was started} or {"error": why not}; the new chat's agent is then
// sent the item as its first message (the task waits while that turn runs).
void start_from_tool(const VoiceToolParts& parts, const VoiceToolCall& call);

// switch_session and switch_voice: {"status": the chat that is current now} or {"error": why
// not}, under the name the model called.
void switch_session_tool(const VoiceToolParts& parts, const VoiceToolCall& call);

}  // namespace lumo::voice::live
