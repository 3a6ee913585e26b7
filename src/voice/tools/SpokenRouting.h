// A spoken request (the voice's send_claude call) taken to the chat it is for: a voice that belongs
// to one chat sends there; when one voice serves all chats the routing decides, the chat is opened
// and the request delivered there, or the voice is told why nothing was sent; any other voice of
// several chats must name the chat in the call's target.
#pragma once

#include "base/Result.h"
#include "voice/delivery/ReviewBeforeSend.h"
#include "voice/routing/RouterDecision.h"
#include "voice/routing/StopRouting.h"
#include "voice/routing/SessionNames.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::live {
struct VoiceToolParts;
class VoiceToolCall;
}

namespace lumo::voice::routing {

// How the routing opens the chat it chose and makes it the app's active chat, given the tools'
// parts of the call.
class RoutedChatOpener {
 public:
  virtual ~RoutedChatOpener() = default;
  // Opens the chat; the reason as the error when it can't.
  virtual Result<void> open_chat(const live::VoiceToolParts& parts, std::string_view folder, std::string_view sid) = 0;
  // Opens the chat a call's target names (its id): its folder, id and "<project>/<workspace>"
  // label, or why it can't.
  virtual Result<delivery::OpenedChat> open_target(const live::VoiceToolParts& parts, std::string_view target) = 0;
};

// The chats' own, through the tools' `chats`: turn::open_picked_chat, and open_spoken_target.
class ToolChatsOpener final : public RoutedChatOpener {
 public:
  Result<void> open_chat(const live::VoiceToolParts& parts, std::string_view folder, std::string_view sid) override;
  Result<delivery::OpenedChat> open_target(const live::VoiceToolParts& parts, std::string_view target) override;
};

RoutedChatOpener& tool_chats_opener();

// What the one voice's routing reaches of the application.
struct SpokenRouting {
  RouterParts router;
  RoutedChatOpener& opener = tool_chats_opener();
  // The chats a spoken stop counts as waiting on the user.
  WaitingChats& waiting = no_waiting_chats();
};

// The chat `target` names (its id, else the chat its words name clearly) opened through the tools'
// chats and made the active chat (routing::open_named_chat): its folder, id and
// "<project>/<workspace>" label, or why it can't ("no chat can be opened here" without chats).
Result<delivery::OpenedChat> open_spoken_target(const live::VoiceToolParts& parts, std::string_view target);

// The send_claude tool: the voice's own delivery for a voice of one chat; for a voice of no chat,
// routed through the one voice's router while "voice_mega" is on, else sent to the chat its
// target names. Answers the call once.
void route_spoken_request(const live::VoiceToolParts& parts, const live::VoiceToolCall& call);

}  // namespace lumo::voice::routing
