// The send_claude tool: a request by voice passed to the voice's own chat's agent, and the agent's
// answer handed back to the voice to be spoken.
#pragma once

namespace lumo::voice::live {

struct VoiceToolParts;
class VoiceToolCall;

// Answers "sent" once the chat is known to be there, then blocks while the turn runs; the turn's
// end (or the news that the request did not reach the agent) is queued as a relay for the voice.
void send_claude_tool(const VoiceToolParts& parts, const VoiceToolCall& call);

}  // namespace lumo::voice::live
