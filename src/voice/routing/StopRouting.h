// The one voice's spoken stop when one voice serves all chats: which chat the user means (their
// answer to Lumo's last "which chat" question, the backend's router, or on its own the only chat
// that works), that chat's turn stopped and waited for, and the stop_agent answer with the
// sentence the voice says. When it can't tell, it stops nothing and asks, remembering the chats it
// offered; a stop repeated within ten seconds of the last one gets that stop's answer again.
#pragma once

#include "voice/routing/RouterDecision.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace lumo::turn {
struct VoiceStopServices;
}

namespace lumo::voice::routing {

// The chats that wait on the user.
class WaitingChats {
 public:
  virtual ~WaitingChats() = default;
  // The ids of the chats of these project folders that wait on the user.
  virtual std::vector<std::string> refresh_attention(const std::vector<std::string>& folders) = 0;
};

// No chat waits.
class NoWaitingChats final : public WaitingChats {
 public:
  std::vector<std::string> refresh_attention(const std::vector<std::string>&) override { return {}; }
};

WaitingChats& no_waiting_chats();

// What the stop reaches: the router's parts, the turns it stops, and the chats that wait on the
// user.
struct StopRoutingParts {
  const RouterParts& router;
  const turn::VoiceStopServices& stop;
  WaitingChats& waiting;
};

// The stop_agent answer for the one voice: `chat` as the voice passed it, `conversation` the
// voice's recent lines (the user's begin "User: "). Blocks while the router answers (at most 20
// seconds) and while a stopped agent ends (at most the stop wait): call it on a blocking thread.
// Stops run one at a time. Never fails: every failure ends in one of its answers.
nlohmann::ordered_json mega_stop(const StopRoutingParts& parts, const std::optional<std::string>& chat,
                                 const std::vector<std::string>& conversation);

}  // namespace lumo::voice::routing
