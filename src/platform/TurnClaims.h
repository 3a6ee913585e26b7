// Claiming a chat before its turn starts, and finishing the claim when the turn ends: a chat runs
// one agent turn at a time; a finishing turn hands its queued requests on as the next turn, or,
// when it was stopped, hands those queued before the stop back to the message box. The end of
// every turn is written down, so the question code can ask whether a turn was stopped and the
// stop paths can wait until a stopped turn has really ended.
#pragma once

#include "base/Clock.h"
#include "platform/Analytics.h"
#include "platform/RequestQueue.h"
#include "platform/RunningTurn.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnRegistry.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

// How long a claim waits for a busy chat before it takes the chat over.
inline constexpr std::chrono::seconds kClaimTimeout{3600};
inline constexpr std::size_t kTurnSpansKept = 16;

enum class TakeQueue : std::uint8_t { No, Yes };

// What ending a turn leaves to do.
struct TurnEnd {
  enum class Kind : std::uint8_t {
    Done,         // nothing further
    Stopped,      // the turn was stopped; `returned` went back to the message box
    Next,         // `claim` is registered already: run `requests` as the next turn
    StoppedNext,  // stopped, and the requests sent after the stop run next as `claim`
  };
  Kind kind = Kind::Done;
  std::vector<QueuedRequest> returned;
  std::optional<TurnClaim> claim;
  std::vector<QueuedRequest> requests;
};

// Whether the turn that ran in a chat at some time was stopped.
enum class StopCheck : std::uint8_t {
  EndedOrUnknown = 0,  // it ended normally, or no turn is known for that time
  Running = 1,         // it still runs and was not stopped
  Stopped = 2,
};
struct TurnStopCheck {
  StopCheck state = StopCheck::EndedOrUnknown;
  std::uint64_t turn_id = 0;
  bool operator==(const TurnStopCheck&) const = default;
};

class TurnClaims {
 public:
  // All must outlive the claims.
  TurnClaims(TurnRegistry& turns, RequestQueue& queue, base::Clock& clock, Analytics& stalls,
             FinishedTurnRecorder& finished);
  TurnClaims(const TurnClaims&) = delete;
  TurnClaims& operator=(const TurnClaims&) = delete;

  // Waits until the chat has no turn and (unless the caller holds a reservation) no pending
  // reservation, then registers a new turn for it. A chat still busy after `timeout` is taken
  // over (reported as a stall): the old turn lives on with its holders, unregistered. A
  // reservation for this chat is used up; one for another chat is given back.
  TurnClaim claim_chat_turn(std::string_view chat, std::chrono::nanoseconds timeout,
                            std::optional<ChatReservation> reservation = std::nullopt);
  TurnEnd end_running_turn(TurnClaim claim, TakeQueue take);

  TurnStopCheck running_turn_stop_check(std::string_view chat, std::uint64_t at_ms) const;
  // True once the chat's latest turn end is of this turn or a later one; false (reported as a
  // stall) after `timeout`.
  bool wait_agent_stopped(std::string_view chat, std::uint64_t turn_id, std::chrono::nanoseconds timeout);
  // True once the chat's latest turn ended at `at_ms` or later; false (a stall) after `timeout`.
  bool wait_turn_ended_since(std::string_view chat, std::uint64_t at_ms, std::chrono::nanoseconds timeout);

 private:
  struct TurnSpan {
    std::uint64_t turn_id = 0;
    std::uint64_t started_at = 0;
    std::uint64_t ended_at = 0;
  };
  struct TurnEnded {
    std::uint64_t at = 0;
    std::uint64_t turn_id = 0;
  };

  void record_turn_span(std::string_view chat, const RunningTurn& turn);
  void record_turn_ended(std::string_view chat, std::uint64_t turn_id);
  template <class Met>
  bool wait_ended(std::string_view chat, std::chrono::nanoseconds timeout, Met met);

  TurnRegistry& m_turns;
  RequestQueue& m_queue;
  base::Clock& m_clock;
  Analytics& m_stalls;
  FinishedTurnRecorder& m_finished;
  mutable std::mutex m_spans_mutex;
  std::map<std::string, std::deque<TurnSpan>, std::less<>> m_spans;
  std::mutex m_ended_mutex;
  std::condition_variable m_ended_cv;
  std::map<std::string, TurnEnded, std::less<>> m_ended;
};

}  // namespace lumo::platform
