/*
 * Carries a spoken request through the shared queue and runner. Enqueueing decides whether the
 * request waits, starts at once, or starts with a reservation whose release sends the chat's next
 * request. Starting a turn first gathers the hooks that record the request, then runs the agent
 * and reduces its reply to either a failure or a text. The other methods mostly forward to parts
 * held by reference or pointer, so the class keeps no turn state of its own.
 */
#include "voice/delivery/SenderRoad.h"

#include "platform/TurnClaims.h"
#include "turn/ChatVoiceContext.h"
#include "turn/RequestSending.h"
#include "turn/SentRequestHooks.h"
#include "turn/TurnNeighbours.h"
#include "turn/TurnRunner.h"
#include "voice/live/SpokenRequests.h"
#include "workspace/SetupTable.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::delivery {

std::optional<std::string> SenderRoad::active_chat_id() { return m_parts.active.active_chat_id(); }

platform::TurnState SenderRoad::chat_busy_state(std::string_view sid) {
  return live::chat_busy_for_voice(m_parts.setup, m_parts.turns, sid);
}

// Without a setup table no workspace can be busy, so the null check answers false before the table
// is asked.
bool SenderRoad::workspace_setup_busy(std::string_view sid) { return m_parts.setup && m_parts.setup->busy(sid); }

bool SenderRoad::chat_being_deleted(std::string_view sid) {
  return m_parts.turns.chat_closed(sid);
}

bool SenderRoad::steer_running_turn(std::string_view sid, std::string_view task_text) {
  return m_parts.turns.steer_running_turn(sid, task_text, false);
}

Enqueue SenderRoad::enqueue_spoken_request(std::string_view folder, std::string_view sid, std::string request_text,
                                           std::string task_text, std::uint64_t in_flight) {
  // The request waits with its source: the queue shows its text, the agent gets its task text when
  // the queue sends it as a voice turn, and that turn ends its in-flight record.
  platform::Enqueued enqueued =
      m_parts.queue.enqueue_voice_request(sid, std::move(request_text), std::move(task_text), in_flight);
  // The queue now owns the request, so the caller gets no reservation and must not start a turn
  // for it.
  if (std::holds_alternative<platform::Queued>(enqueued)) return Enqueue{EnqueueKind::Queued, std::nullopt};
  if (auto* reserved = std::get_if<platform::Reserved>(&enqueued)) {
    // The callback may run long after this call, so it copies the folder, whose view could be gone
    // by then, and refers to the sender, which outlives the road. It is attached before the
    // reservation moves to the caller, so a release at any later point finds it.
    reserved->reservation.set_on_release([&sender = m_parts.sender, project = std::string(folder)](
                                             std::string_view chat) { sender.start_next_for_chat(project, chat); });
    return Enqueue{EnqueueKind::StartWithFollowUp, std::move(reserved->reservation)};
  }
  return Enqueue{EnqueueKind::StartNow, std::nullopt};
}

void SenderRoad::schedule_chat_title(std::string_view folder, std::string_view sid, std::string_view text) {
  (void)text;  // the title job reads the chat's own transcript
  m_parts.runner.services().follow_ups.schedule_title(folder, sid);
}

// Exactly one of the three branches records the request: a spoken-request note wins over a ready
// user line, and a line is built here only when neither is given.
AgentTurnEnd SenderRoad::start_turn(AgentTurn turn) {
  std::vector<turn::StartHook> hooks;
  if (turn.note_spoken_request) {
    hooks.push_back(turn::log_spoken_request(m_parts.runner, turn.folder, turn.request_text));
  } else if (turn.user_line) {
    hooks.push_back(turn::append_entry_and_title(m_parts.runner, turn.folder, turn.user_line->get()));
  } else {
    // This is the shape last_request_text in ChatSummaries.cpp looks for: a "user" kind with a
    // "text" string.
    nlohmann::ordered_json user = nlohmann::ordered_json::object();
    user["kind"] = "user";
    user["text"] = turn.request_text;
    user["attachments"] = nlohmann::ordered_json::array();
    hooks.push_back(turn::append_entry_and_title(m_parts.runner, turn.folder, std::move(user)));
  }
  // Added last, so the caller's hook follows the recording hook in the list.
  if (turn.on_chat) hooks.push_back(std::move(turn.on_chat));
  turn::TurnOptions options;
  // The slot moves into the options, so the reservation now belongs to the turn and no longer to
  // the request passed in.
  options.reservation = std::move(turn.slot);
  options.on_started = turn::run_start_hooks(std::move(hooks));
  const turn::TurnReply reply =
      m_parts.runner.start_turn(turn.folder, std::move(turn.target), std::move(turn.task_text), false, true,
                                std::nullopt, std::move(options),
                                turn::TurnOrigin{.origin = "voice", .language = std::move(turn.language)});
  // A failed turn returns its reason and kind with an empty text. Without a failure the kind is
  // only a filler, and a stopped turn comes back as a success with its stopped flag set.
  if (std::optional<std::string> failure = reply.failure_text())
    return AgentTurnEnd{std::move(failure), reply.failure_kind, {}};
  return AgentTurnEnd{std::nullopt, harness::TurnFailureKind::Other, reply.text, reply.stopped};
}

void SenderRoad::wait_for_turn_end(std::string_view sid, std::uint64_t since_ms, std::chrono::seconds limit) {
  // the caller goes on either way: a turn still running after the limit ends its wait
  (void)m_parts.claims.wait_turn_ended_since(sid, since_ms, limit);
}

// An unset installed callback counts as an empty list, since calling an empty std::function would
// throw.
std::optional<records::HarnessId> SenderRoad::other_installed_agent(std::string_view folder, records::HarnessId agent) {
  return turn::other_installed_agent(
      m_parts.runner.services().data, folder, agent,
      m_parts.installed ? m_parts.installed() : std::vector<records::HarnessId>{});
}

}  // namespace lumo::voice::delivery
