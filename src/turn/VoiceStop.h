// The voice's stop of one chat: the running turn is stopped, the chat's cards are cancelled, the
// turn runner is given up to 10 seconds to end the turn, and the voice model gets a short report
// of what was stopped and what the agent had changed, as the answer of its stop tool.
#pragma once

#include "harness/claude/ChatTurnStop.h"
#include "platform/Forward.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::base {
class Runtime;
}
namespace lumo::platform {
class TurnClaims;
class TurnRegistry;
}  // namespace lumo::platform

namespace lumo::turn {

class ActiveChat;
class FinishedTurns;

// How long the stop waits for the turn runner to end a stopped turn before it answers anyway.
inline constexpr std::chrono::seconds kStopWait{10};

inline constexpr std::string_view kNothingRunning = "Nothing is running right now.";

// What the stop reaches. All must outlive the stops that use them.
struct VoiceStopServices {
  const platform::DataFolder& data;
  platform::TurnRegistry& turns;
  platform::TurnClaims& claims;
  FinishedTurns& finished;
  ActiveChat* active_chat = nullptr;  // none: no chat is ever active
  harness::ChatTurnStopHooks hooks;
  std::chrono::nanoseconds stop_wait = kStopWait;
};

// Stops the given chat, or the active chat when none is given, and answers the report, keys in
// this order: `status` always; after a full stop also `changed` (the turn's changed file names),
// `last_message` (the agent's last spoken line, or null) and `note`. Blocks for up to
// `stop_wait`: call it on a blocking thread.
nlohmann::ordered_json stop_turn(const VoiceStopServices& services, std::string_view folder,
                                 const std::optional<std::string>& chat);

// The same on one of the runtime's blocking threads; `reply` gets the report there. A stop that
// the runtime's shutdown cancels before it ran replies nothing.
void spawn_stop_turn(base::Runtime& runtime, const VoiceStopServices& services, std::string folder,
                     std::optional<std::string> chat, std::function<void(nlohmann::ordered_json)> reply);

}  // namespace lumo::turn
