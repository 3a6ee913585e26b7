#include "harness/claude/ChatTurnStop.h"

#include "platform/TurnRegistry.h"

namespace lumo::harness {

bool turn_stop(platform::TurnRegistry& turns, std::string_view sid, const ChatTurnStopHooks& hooks) {
  // A turn already stopping is not stopped twice: its interrupt went out once.
  platform::StopOutcome stopped;
  if (!turns.running_turn_stop_requested(sid))
    stopped = turns.stop_running_turn(sid, platform::StopBy::App, platform::StopSpeed::Normal);
  if (hooks.cancel_chat_questions_on_stop) hooks.cancel_chat_questions_on_stop(sid);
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

std::optional<std::string> voice_target_label(const std::optional<std::string>& own_label, bool cross_chat_voice_on) {
  if (cross_chat_voice_on) return std::string("router");
  return own_label;
}

}  // namespace lumo::harness
