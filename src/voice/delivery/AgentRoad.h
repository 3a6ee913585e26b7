// What a spoken request's delivery reaches of the chats' agents: a chat's running-turn state and
// workspace set-up, the steer of a running turn, the chat's queue, the agent turn itself and the
// wait for a running turn's end.
#pragma once

#include "harness/registry/TurnFailure.h"
#include "platform/RequestQueue.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "records/JsonValue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::voice::delivery {

// What the chat's queue made of a spoken request.
enum class EnqueueKind {
  Queued,             // it waits behind the chat's current work
  StartWithFollowUp,  // the chat's stopping turn handed over its next turn: start it, in its slot
  StartNow,           // nothing runs: start a turn
};
struct Enqueue {
  EnqueueKind kind = EnqueueKind::StartNow;
  // The slot of a StartWithFollowUp: the turn started for the request takes it.
  std::optional<platform::ChatReservation> slot;
};

// One agent turn for a spoken request.
struct AgentTurn {
  std::string folder;
  // None: the project's active chat, or a new one.
  std::optional<std::string> target;
  // The request as the chat's transcript shows it, and what the agent reads.
  std::string request_text;
  std::string task_text;
  // The user's language, named in what the turn tells the voice.
  std::optional<std::string> language;
  // The one-voice mode's note of the request (the chat's "user" line and a voice log line); else
  // the request goes into the transcript as the chat's "user" line.
  bool note_spoken_request = false;
  // Otherwise the "user" line to record, when the request's own differs from the plain one (a
  // request that started a new chat keeps the user's spoken words beside it).
  std::optional<records::JsonValue> user_line;
  // Called with the session id of the chat the turn runs in, once it is known.
  std::function<void(std::string_view sid)> on_chat;
  std::optional<platform::ChatReservation> slot;
};

// The turn's end: the agent's final reply, or why it failed.
struct AgentTurnEnd {
  std::optional<std::string> failure;
  harness::TurnFailureKind failure_kind = harness::TurnFailureKind::Other;  // of `failure`
  std::string reply;
  bool stopped = false;  // the user stopped the turn; `reply` then says so
};

class AgentRoad {
 public:
  virtual ~AgentRoad() = default;
  virtual std::optional<std::string> active_chat_id() = 0;
  virtual platform::TurnState chat_busy_state(std::string_view sid) = 0;
  virtual bool workspace_setup_busy(std::string_view sid) = 0;
  // Whether the chat is being deleted: it takes no new request.
  virtual bool chat_being_deleted(std::string_view sid) = 0;
  // Hands the text to the chat's running turn; false when the turn did not take it (none runs, it
  // is stopping or finished, or it can't be steered). Blocking.
  virtual bool steer_running_turn(std::string_view sid, std::string_view task_text) = 0;
  // Puts the request in the chat's queue while its agent works, with its source: `in_flight` is
  // its id in the voice's list of requests in flight, which the turn that takes it from the queue
  // ends (as does its return to the message box or its removal).
  virtual Enqueue enqueue_spoken_request(std::string_view folder, std::string_view sid, std::string request_text,
                                         std::string task_text, std::uint64_t in_flight) = 0;
  // Queues the chat for its background title job, from the request's text.
  virtual void schedule_chat_title(std::string_view folder, std::string_view sid, std::string_view text) = 0;
  // Runs the turn on the calling thread, from start to end.
  virtual AgentTurnEnd start_turn(AgentTurn turn) = 0;
  // Returns once the chat's running turn has ended after `since_ms`, or after `limit`.
  virtual void wait_for_turn_end(std::string_view sid, std::uint64_t since_ms, std::chrono::seconds limit) = 0;
  // Another installed agent to continue the project's chats with instead of `agent`.
  virtual std::optional<records::HarnessId> other_installed_agent(std::string_view folder,
                                                                  records::HarnessId agent) = 0;
};

}  // namespace lumo::voice::delivery
