/*
 * Stops a chat's running turn through the TurnRegistry and then clears what was waiting on it. The
 * order is the same in each stop: the turn first, then the chat's question cards, then the voice's
 * pending request, which needs the turn id from the stop's outcome. The variants differ in who is
 * named as stopping, how fast it goes and whether the cards are cancelled when no turn runs.
 */
#include "harness/claude/ChatTurnStop.h"

#include "platform/TurnRegistry.h"

namespace lumo::harness {

bool turn_stop(platform::TurnRegistry& turns, std::string_view sid, const ChatTurnStopHooks& hooks) {
  // A turn already stopping is not stopped twice: its interrupt went out once.
  platform::StopOutcome stopped;
  // With a stop already under way the outcome keeps its defaults, yet the cards are still
  // cancelled below.
  if (!turns.running_turn_stop_requested(sid))
    stopped = turns.stop_running_turn(sid, platform::StopBy::App, platform::StopSpeed::Normal);
  if (hooks.cancel_chat_questions_on_stop) hooks.cancel_chat_questions_on_stop(sid);
  // A turn that was found but isn't marked stopped keeps its voice request, so its result can
  // still be reported.
  if (stopped.found && turns.turn_was_stopped(stopped.turn_id) && hooks.forget_voice_request)
    hooks.forget_voice_request(stopped.turn_id);
  return stopped.found;
}

platform::StopOutcome stop_chat_for_voice(platform::TurnRegistry& turns, std::string_view sid,
                                          const ChatTurnStopHooks& hooks) {
  const platform::StopOutcome stopped = turns.stop_running_turn(sid, platform::StopBy::User, platform::StopSpeed::Normal);
  if (hooks.cancel_chat_questions_on_stop) hooks.cancel_chat_questions_on_stop(sid);
  if (stopped.found && turns.turn_was_stopped(stopped.turn_id) && hooks.forget_voice_request)
    hooks.forget_voice_request(stopped.turn_id);
  return stopped;
}

bool stop_chat_process_now(platform::TurnRegistry& turns, std::string_view sid,
                           const ChatTurnStopHooks& hooks, platform::StopCause cause) {
  // Leaving here also leaves the chat's cards open, unlike in the two stops above.
  if (!turns.running_turn(sid)) return false;
  const platform::StopOutcome stopped =
      turns.stop_running_turn(sid, platform::StopBy::App, platform::StopSpeed::Quick, cause);
  if (hooks.cancel_chat_questions_on_stop) hooks.cancel_chat_questions_on_stop(sid);
  if (stopped.found && turns.turn_was_stopped(stopped.turn_id) && hooks.forget_voice_request)
    hooks.forget_voice_request(stopped.turn_id);
  return true;
}

std::shared_ptr<platform::RunningTurn> stop_chat_process(platform::TurnRegistry& turns, std::string_view sid,
                                                         const ChatTurnStopHooks& hooks,
                                                         platform::StopCause cause) {
  if (!stop_chat_process_now(turns, sid, hooks, cause)) return nullptr;
  // Blocks the caller for up to 10 seconds. A null result means that no turn ran or that it went
  // in time.
  return turns.wait_running_turn_gone(sid, std::chrono::seconds(10));
}

std::optional<std::string> voice_target_label(const std::optional<std::string>& own_label, bool cross_chat_voice_on) {
  if (cross_chat_voice_on) return std::string("router");
  return own_label;
}

}  // namespace lumo::harness
