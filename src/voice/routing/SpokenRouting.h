// A spoken request (the voice's send_claude call) taken to the chat it is for when one voice serves
// all chats: the routing decides, the chat is opened and the request delivered there, or the voice
// is told why nothing was sent. A voice that belongs to one chat, and every other mode, keep the
// voice's own delivery.
#pragma once

#include "base/Result.h"
#include "voice/routing/RouterDecision.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {
struct VoiceToolParts;
class VoiceToolCall;
}

namespace lumo::voice::routing {

// What the one voice's routing reaches of the application.
struct SpokenRouting {
  RouterParts router;
  // Opens the chat and makes it the app's active chat; the reason as the error when it can't.
  std::function<Result<void>(std::string_view folder, std::string_view sid)> open_chat;
  // The chats of these project folders that wait on the user; none: a spoken stop counts none.
  std::function<std::vector<std::string>(const std::vector<std::string>& folders)> refresh_attention = {};
};

// The send_claude tool: routed through the one voice's router while "voice_mega" is on and the
// voice belongs to no chat, else the voice's own delivery. Answers the call once.
void route_spoken_request(const live::VoiceToolParts& parts, const live::VoiceToolCall& call);

}  // namespace lumo::voice::routing
