// The voice's stop of one chat: the running turn is stopped, the chat's cards are cancelled, the
// turn runner is given up to 10 seconds to end the turn, and the voice model gets a short report
// of what was stopped and what the agent had changed, as the answer of its stop tool.
#pragma once

#include "harness/claude/ChatTurnStop.h"
#include "platform/Forward.h"
#include "turn/StopSummary.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What a stopped turn had done: the files it changed and its last words, the requests the stop put
// back into the message box, and whether it had already finished before the stop.
struct StoppedTurn {
  TurnSummary summary;
  std::vector<std::string> unsent;
  bool already_finished = false;
};

// Waits up to `stop_wait` for the agent of the stopped turn to end, then reads what the turn did;
// none when it did not end in time. Blocks: call it on a blocking thread.
std::optional<StoppedTurn> wait_for_stopped_turn(const VoiceStopServices& services, std::string_view folder,
                                                 std::string_view sid, std::uint64_t turn_id);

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
