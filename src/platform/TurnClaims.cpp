/*
 * Starts and ends turns so that the registry holds at most one per chat. A claim waits on the
 * registry until the chat is free, or takes it over at the deadline; ending a turn sorts its
 * queued requests, writes down how it ended and then either puts the next turn in its place or
 * frees the chat. Both take the queue lock before the registry lock, an order that new code must
 * keep to avoid a deadlock. The span and end records have a mutex each, and the stop checks and
 * waits read them.
 */
#include "platform/TurnClaims.h"

#include <nlohmann/json.hpp>

namespace lumo::platform {

namespace {

// Rounds towards zero (1'999'999 ns gives 1); a negative duration would wrap to a huge number.
std::uint64_t millis(std::chrono::nanoseconds duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

const nlohmann::ordered_json& recovered() {
  static const nlohmann::ordered_json extra{{"recovered", true}};
  return extra;
}

}  // namespace

TurnClaims::TurnClaims(TurnRegistry& turns, RequestQueue& queue, base::Clock& clock, Analytics& stalls,
                       FinishedTurnRecorder& finished)
    : m_turns(turns), m_queue(queue), m_clock(clock), m_stalls(stalls), m_finished(finished) {}

TurnClaim TurnClaims::claim_chat_turn(std::string_view chat, std::chrono::nanoseconds timeout,
                                      std::optional<ChatReservation> reservation) {
  // Released after the locks: the entry a takeover replaced, and a reservation for another chat.
  std::shared_ptr<RunningTurn> replaced;
  base::MonoTime deadline = m_clock.mono_now() + timeout;
  // A caller with a reservation doesn't wait for pending ones, since its own would keep the chat
  // busy until the timeout.
  auto is_free = [&](const TurnRegistry::Lock& held) {
    if (m_turns.find(held, chat)) return false;
    return reservation.has_value() || m_queue.chat_reservations(chat) == 0;
  };
  bool took_over = false;
  TurnClaim claim;
  while (true) {
    {
      auto held = m_turns.lock();
      while (!is_free(held) && m_clock.mono_now() < deadline)
        m_turns.wait(held, deadline);
    }
    // The wait above holds the registry lock alone. It has to be let go to take the queue lock
    // first, and another claim may slip in meanwhile, so is_free is asked again under both locks.
    auto queue_held = m_queue.lock();
    auto held = m_turns.lock();
    bool free = is_free(held);
    if (!free && m_clock.mono_now() < deadline) continue;
    // Still busy here means that the deadline has passed.
    took_over = !free;
    claim = TurnClaim{std::string(chat), m_turns.new_running_turn()};
    replaced = m_turns.put(held, chat, claim.turn);
    if (reservation && reservation->chat() == chat) {
      reservation->m_queue = nullptr;  // used up: its on_release is not called
      m_queue.release_chat_reservation(held, chat);
    }
    break;
  }
  reservation.reset();
  if (took_over) m_stalls.track_stall("agent", "claim_takeover", millis(timeout), recovered());
  return claim;
}

// Everything from reading the stop flag to replacing the entry happens under both locks, so no
// stop or claim falls in between.
TurnEnd TurnClaims::end_running_turn(TurnClaim claim, TakeQueue take) {
  TurnEnd end;
  std::shared_ptr<RunningTurn> dropped;  // released after the locks
  {
    auto queue_held = m_queue.lock();
    auto held = m_turns.lock();
    const std::string& chat = claim.chat;
    RunningTurn& turn = *claim.turn;
    bool stopped = turn.stop_requested;
    std::vector<QueuedRequest> taken;
    // A stopped turn empties the queue even with TakeQueue::No, because its requests must be
    // sorted into those to run and those to hand back.
    if (take == TakeQueue::Yes || stopped) taken = m_queue.take_queue(queue_held, chat);

    std::vector<QueuedRequest> next;
    std::vector<QueuedRequest> rest;
    if (stopped) {
      std::vector<QueuedRequest> after_stop;
      // If turn 7 was stopped, requests whose stopped_turn is 7 came after the stop and may run
      // next; the others go back to the message box.
      for (auto& request : taken)
        (request.stopped_turn == turn.turn_id ? after_stop : rest).push_back(std::move(request));
      if (!after_stop.empty()) {
        // A pending reservation's holder runs next; these wait for its turn to take them over.
        if (m_queue.chat_reservations(chat) == 0)
          next = std::move(after_stop);
        else
          m_queue.put_front(queue_held, chat, std::move(after_stop));
      }
      m_queue.append_returned(chat, rest);
    } else {
      next = std::move(taken);
    }

    // These records are written before the entry is replaced or erased, so a stop check that no
    // longer finds the turn in the registry finds its span.
    m_finished.record_finished_turn(chat, turn, stopped, rest);
    record_turn_span(chat, turn);
    record_turn_ended(chat, turn.turn_id);

    // Compared by pointer: after a takeover the chat's entry is another turn, which this end must
    // not remove.
    bool mine = m_turns.find(held, chat) == claim.turn;
    if (mine && !next.empty()) {
      // The next turn replaces this one in a single step, so the chat is never free for a waiting
      // claim to get in before the queued requests.
      TurnClaim following{chat, m_turns.new_running_turn()};
      dropped = m_turns.put(held, chat, following.turn);
      end.kind = stopped ? TurnEnd::Kind::StoppedNext : TurnEnd::Kind::Next;
      end.claim = std::move(following);
      end.requests = std::move(next);
    } else {
      // Not mine any more (taken over): the chat's current turn takes the requests when it ends.
      m_queue.put_front(queue_held, chat, std::move(next));
      if (mine) dropped = m_turns.erase(held, chat);
      end.kind = stopped ? TurnEnd::Kind::Stopped : TurnEnd::Kind::Done;
    }
    if (stopped) end.returned = std::move(rest);
  }
  // Wakes claims waiting for the chat. It takes the registry lock itself, so it must stay outside
  // the block above.
  m_turns.notify_all();
  return end;
}

void TurnClaims::record_turn_span(std::string_view chat, const RunningTurn& turn) {
  std::lock_guard guard(m_spans_mutex);
  auto it = m_spans.find(chat);
  if (it == m_spans.end()) it = m_spans.emplace(std::string(chat), std::deque<TurnSpan>{}).first;
  it->second.push_back(TurnSpan{turn.turn_id, turn.started_at, m_clock.now_unix_ms()});
  // Drops the oldest spans; a time before the kept ones can no longer be matched to a turn.
  while (it->second.size() > kTurnSpansKept)
    it->second.pop_front();
}

void TurnClaims::record_turn_ended(std::string_view chat, std::uint64_t turn_id) {
  std::lock_guard guard(m_ended_mutex);
  auto it = m_ended.find(chat);
  TurnEnded ended{m_clock.now_unix_ms(), turn_id};
  if (it == m_ended.end())
    m_ended.emplace(std::string(chat), ended);
  else
    it->second = ended;
  m_ended_cv.notify_all();
}

// Asks the registry first, then the kept spans of ended turns; a time before the running turn's
// start can only belong to a span.
TurnStopCheck TurnClaims::running_turn_stop_check(std::string_view chat, std::uint64_t at_ms) const {
  if (auto turn = m_turns.running_turn(chat); turn && at_ms >= turn->started_at) {
    // A stop that came after the turn had completed doesn't count: such a turn still reads as
    // Running.
    bool clean = !m_turns.turn_was_stopped(turn->turn_id) &&
                 (turn->completed || (!turn->stop_requested && !turn->stopped_by_user));
    return {clean ? StopCheck::Running : StopCheck::Stopped, turn->turn_id};
  }
  std::optional<std::uint64_t> found;
  {
    std::lock_guard guard(m_spans_mutex);
    if (auto it = m_spans.find(chat); it != m_spans.end()) {
      // Newest first, so a shared boundary goes to the later turn: with spans 100-200 and 200-300,
      // time 200 finds the second.
      for (auto span = it->second.rbegin(); span != it->second.rend(); ++span) {
        if (span->started_at <= at_ms && span->ended_at >= at_ms) {
          found = span->turn_id;
          break;
        }
      }
    }
  }
  if (!found) return {};
  // The registry remembers a limited number of stopped turns; one that has dropped off its list
  // reads as EndedOrUnknown.
  return {m_turns.turn_was_stopped(*found) ? StopCheck::Stopped : StopCheck::EndedOrUnknown, *found};
}

// The condition is tested before the deadline, so an end already on record gives true even with a
// timeout of 0. Testing and sleeping share the mutex that record_turn_ended holds while it writes,
// so an end can't slip by unnoticed.
template <class Met>
bool TurnClaims::wait_ended(std::string_view chat, std::chrono::nanoseconds timeout, Met met) {
  base::MonoTime deadline = m_clock.mono_now() + timeout;
  {
    std::unique_lock lock(m_ended_mutex);
    while (true) {
      if (auto it = m_ended.find(chat); it != m_ended.end() && met(it->second)) return true;
      if (m_clock.mono_now() >= deadline) break;
      m_clock.wait_until(m_ended_cv, lock, deadline);
    }
  }
  m_stalls.track_stall("agent", "stop_slow", millis(timeout), recovered());
  return false;
}

bool TurnClaims::wait_agent_stopped(std::string_view chat, std::uint64_t turn_id, std::chrono::nanoseconds timeout) {
  // Turn ids grow, so when waiting for turn 5 a recorded end of turn 6 also answers; the record
  // keeps just the latest end per chat.
  return wait_ended(chat, timeout, [&](const TurnEnded& ended) { return ended.turn_id >= turn_id; });
}

bool TurnClaims::wait_turn_ended_since(std::string_view chat, std::uint64_t at_ms, std::chrono::nanoseconds timeout) {
  return wait_ended(chat, timeout, [&](const TurnEnded& ended) { return ended.at >= at_ms; });
}

}  // namespace lumo::platform
