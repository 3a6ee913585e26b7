// The send_claude tool: a request by voice passed to the voice's own chat's agent (its delivery
// answers the call and hands the agent's answer back to the voice to be spoken).
#pragma once

namespace lumo::voice::live {

struct VoiceToolParts;
class VoiceToolCall;

// Refuses a request without words, from the voice of several chats or for a chat that is gone;
// otherwise delivers it to the voice's own chat, blocking while its turn runs.
void send_claude_tool(const VoiceToolParts& parts, const VoiceToolCall& call);

}  // namespace lumo::voice::live
