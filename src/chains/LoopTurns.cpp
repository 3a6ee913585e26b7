/*
 * Passes a chat's turns to the turn runner and gives a failed one back as an error, and lets a
 * caller act in a chat while holding its turn claim.
 */
#include "chains/LoopTurns.h"

#include "platform/TurnClaims.h"
#include "platform/TurnRegistry.h"
#include "turn/TurnRunner.h"
#include "workspace/SetupTable.h"

namespace lumo::chains {

Result<void> RunnerLoopTurns::run_turn(std::string_view folder, std::string_view sid, std::string request,
                                       std::string_view origin, ChatTurnHooks hooks) {
  turn::TurnOptions options;
  options.on_started = std::move(hooks.on_started);
  // Wrapped only when set: a lambda around an empty function would look set to the runner and
  // throw when called.
  if (hooks.on_finished)
    options.on_finished = [finished = std::move(hooks.on_finished)](std::string_view chat, const turn::TurnEndNote&) {
      finished(chat);
    };
  turn::TurnReply reply = m_runner.start_turn(folder, std::string(sid), std::move(request), false, true, std::nullopt,
                                              std::move(options), turn::TurnOrigin{.origin = std::string(origin)});
  if (reply.failure) return Error(*reply.failure);
  return {};
}

bool RunnerLoopTurns::turn_running(std::string_view sid) {
  return m_runner.services().turns.running_turn(sid) != nullptr;
}

bool RunnerLoopTurns::setup_busy(std::string_view sid) { return m_setup && m_setup->busy(sid); }

void RunnerLoopTurns::run_as_chat_turn(std::string_view folder, std::string_view sid,
                                       const std::function<void(std::string_view sid)>& action) {
  const turn::TurnServices& services = m_runner.services();
  // The claim is taken before the action runs, and what ending it gives is handed to the
  // follow-ups, so the chat's waiting requests go on after the hold.
  platform::TurnClaim claim = services.claims.claim_chat_turn(sid, platform::kClaimTimeout);
  action(sid);
  platform::TurnEnd end = services.claims.end_running_turn(std::move(claim), platform::TakeQueue::Yes);
  services.follow_ups.after_turn(folder, sid, std::move(end));
}

}  // namespace lumo::chains
