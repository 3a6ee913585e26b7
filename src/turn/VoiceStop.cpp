/*
 * Stops one chat's running turn and turns the outcome into the JSON answer of the voice's stop
 * tool. stop_turn settles which chat is meant, stops it, and passes the stopped turn's id to
 * wait_for_stopped_turn, which reads the results only once the agent has ended. The status text is
 * itself an instruction to the voice model about what to say. spawn_stop_turn runs the same
 * blocking work away from the caller's thread.
 */
#include "turn/VoiceStop.h"

#include "base/Ids.h"
#include "base/Runtime.h"
#include "platform/TurnClaims.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/ChatRelay.h"
#include "turn/FinishedTurns.h"
#include "turn/StopSummary.h"
#include "turn/TurnNeighbours.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace lumo::turn {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kLastMessageNote =
    "last_message is the agent's last words before the stop \u2014 only if the user asks what it was doing; never "
    "say it on your own.";

Json status_only(std::string_view status) {
  return Json{{"status", status}};
}

std::string told_in_one_sentence(std::string_view sentence) {
  return fmt::format("Stopped. Tell the user in one short sentence that {} \u2014 nothing else.", sentence);
}

}  // namespace

// The finished-turn records are looked up by chat and turn id together, while the summary comes
// from the chat's transcript as it stands after the wait.
std::optional<StoppedTurn> wait_for_stopped_turn(const VoiceStopServices& services, std::string_view folder,
                                                 std::string_view sid, std::uint64_t turn_id) {
  // Running out of time returns before anything is read, so a turn that may still be writing is
  // not summed up half done.
  if (!services.claims.wait_agent_stopped(sid, turn_id, services.stop_wait)) return std::nullopt;
  StoppedTurn turn;
  turn.unsent = services.finished.take_finished_turn_lines(sid, turn_id);
  turn.already_finished = services.finished.finished_turn_flag(sid, turn_id);
  turn.summary = current_turn_summary(store::read_transcript(services.data, folder, sid));
  return turn;
}

Json stop_turn(const VoiceStopServices& services, std::string_view folder, const std::optional<std::string>& chat) {
  std::optional<std::string> sid = chat;
  if (!sid && services.active_chat) sid = services.active_chat->active_chat_id();
  // An id that isn't a chat id can't name a running turn, nor a chat's files.
  if (!sid || !base::is_valid_chat_id(*sid)) return status_only(kNothingRunning);

  const platform::StopOutcome stopped = harness::stop_chat_for_voice(services.turns, *sid, services.hooks);
  if (!stopped.found) return status_only(kNothingRunning);

  const std::string label = chat_workspace_label(services.data, folder, store::load_session(services.data, folder, *sid));
  const std::optional<StoppedTurn> turn = wait_for_stopped_turn(services, folder, *sid, stopped.turn_id);
  // The stop was already given, so the answer still says stopped, but it has `status` alone: what
  // the turn changed is not known yet.
  if (!turn) return status_only(told_in_one_sentence(fmt::format("{} is stopped", label)));

  Json report = status_only(
      told_in_one_sentence(stop_sentence(label, turn->summary.files, turn->already_finished, turn->unsent)));
  // ordered_json keeps keys in the order they are added, so moving these lines changes the
  // report's key order.
  report["changed"] = turn->summary.files;
  // With no last words the key stays, holding null.
  report["last_message"] = turn->summary.said ? Json(*turn->summary.said) : Json(nullptr);
  report["note"] = kLastMessageNote;
  return report;
}

void spawn_stop_turn(base::Runtime& runtime, const VoiceStopServices& services, std::string folder,
                     std::optional<std::string> chat, std::function<void(Json)> reply) {
  // The folder, chat and reply move into the task because it can outlive this call; the services
  // are only referenced.
  runtime.spawn_blocking([&services, folder = std::move(folder), chat = std::move(chat),
                          reply = std::move(reply)] { reply(stop_turn(services, folder, chat)); });
}

}  // namespace lumo::turn
