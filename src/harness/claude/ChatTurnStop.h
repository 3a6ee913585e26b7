// Stopping whatever turn a chat runs, as the front end's "turn_stop" asks (for every agent, not
// only Claude Code), and the name of the live voice that should hear about a chat's cards.
#pragma once

#include "platform/TurnRegistry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {

// What the stop asks of the question cards and the live voice. Either may be left empty.
struct ChatTurnStopHooks {
  // Cancels the chat's open question and permission cards ("The user stopped the turn.").
  std::function<void(std::string_view sid)> cancel_chat_questions_on_stop;
  // Drops the live voice's pending relays of a turn, so the voice never reports its result.
  std::function<void(std::uint64_t turn_id)> forget_voice_request;
};

// Stops the chat's running turn (its own interrupt first, then the stop steps of its process),
// cancels the chat's open cards whether or not a turn ran, and keeps the voice from reporting the
// stopped turn. True when a running turn was found that was not already stopping.
bool turn_stop(platform::TurnRegistry& turns, std::string_view sid, const ChatTurnStopHooks& hooks);

// The voice's stop of a chat the voice's routing chose: the running turn is stopped as stopped by
// the user, the chat's cards are cancelled whether or not a turn ran, and the voice forgets what
// it waited to say about the stopped turn. Whether a turn was running, and its id.
platform::StopOutcome stop_chat_for_voice(platform::TurnRegistry& turns, std::string_view sid,
                                          const ChatTurnStopHooks& hooks);

// The stop of a chat's agent process, as a workspace's archive or quitting asks: its turn stopped
// as the app's own with the short grace, its open cards cancelled and the voice's wait for the
// result dropped; nothing when the chat runs no turn. True when a turn was running.
bool stop_chat_process_now(platform::TurnRegistry& turns, std::string_view sid,
                           const ChatTurnStopHooks& hooks, platform::StopCause cause);

// The same, then a wait of at most 10 seconds until the chat's turn is gone: the turn still
// registered after it, or none.
std::shared_ptr<platform::RunningTurn> stop_chat_process(platform::TurnRegistry& turns, std::string_view sid,
                                                         const ChatTurnStopHooks& hooks,
                                                         platform::StopCause cause);

// "router" (the one voice for all chats) while any cross-chat voice mode is on; else the chat's
// own voice label, none when it has none.
std::optional<std::string> voice_target_label(const std::optional<std::string>& own_label, bool cross_chat_voice_on);

}  // namespace lumo::harness
