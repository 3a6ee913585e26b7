// The send_claude tool: a request by voice passed to the voice's own chat's agent, and the agent's
// answer handed back to the voice to be spoken.
#pragma once

#include <string>
#include <string_view>

namespace lumo::voice::live {

struct ChatRef;
struct VoiceToolParts;
class VoiceToolCall;

// Sends `text` to `chat`'s agent as a spoken request, in flight for the voice `voice_key` until the
// send returns (blocking while the turn runs), and queues for that voice the agent's result, or
// the news that the request didn't reach the agent. A request that waits in the chat's queue is
// answered by a later turn. The send check's record counts it as sent to the chat, `how`
// ("voice" for a tool call's request, "Lumo" for the check's own backup send).
void deliver_spoken_request(const VoiceToolParts& parts, std::string_view voice_key, const ChatRef& chat,
                            std::string text, std::string_view how = "voice");

// Answers "sent" once the chat is known to be there, then blocks while the turn runs; the turn's
// end (or the news that the request did not reach the agent) is queued as a relay for the voice.
void send_claude_tool(const VoiceToolParts& parts, const VoiceToolCall& call);

}  // namespace lumo::voice::live
