// One running agent turn of a chat, shared by everything that must reach it while it runs: the
// drivers store their steer and interrupt callbacks and the agent's pid in it, the turn runner
// its work folder and times, and a stop sets its flags and fires its stop signal.
#pragma once

#include "base/Clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace lumo::platform {

// Sends a text into the running agent; `record` also passes it on to the turn's own events.
// True when the text went in.
using SteerFn = std::function<bool(std::string_view text, bool record)>;
// Asks the agent process to stop its current work; true when the request was sent.
using InterruptFn = std::function<bool()>;
// Adds a line the chat's voice said or heard during the turn to its events: `speaker` is "user"
// for the user's words, "agent" for the voice's own.
using EventSinkFn = std::function<bool(std::string_view speaker, std::string_view text)>;
// Adds a transcript entry made outside the agent's stream during the turn (an answered question
// card, a permission decision), as its JSON object, to the turn's log, so that it is written in
// its place among the agent's items. True when the log took it.
using EntrySinkFn = std::function<bool(std::string_view kind, std::string_view entry)>;
// What the agent's request waits for (the turn's start checkpoint, saved while the agent starts);
// returns once it is done. Safe to call more than once and from any thread.
using BeforeRequestFn = std::function<void()>;

// A one-shot notification that wakes one waiter. A notification sent while nobody waits is
// kept for the next waiter, so a stop can never slip between a check and a wait.
class StopSignal {
 public:
  // Wakes one waiter (a blocking one first, else the oldest callback), or keeps the notification.
  void notify();
  // Waits until notified or until the monotonic `deadline`; true when notified (the
  // notification is then used up).
  bool wait_until(base::Clock& clock, base::MonoTime deadline);
  // Uses up a kept notification without waiting.
  bool try_take();
  // Calls `on_notified` once on notification: at once (on this thread) when one is kept,
  // otherwise on the notifying thread, after the signal's lock is released. One callback waits
  // at a time; a later one replaces it.
  void async_wait(std::function<void()> on_notified);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_kept = false;
  unsigned m_blocked = 0;        // blocking waiters
  unsigned m_wakeups = 0;        // notifications handed to blocking waiters, not yet taken
  std::function<void()> m_callback;
};

// A callback slot under its own small lock: read as a shared reference, called by the reader
// after the lock is released, so a callback may run after its turn was stopped or replaced.
template <class Fn>
class CallbackSlot {
 public:
  std::shared_ptr<const Fn> get() const {
    std::lock_guard guard(m_mutex);
    return m_fn;
  }
  // Replaces the callback; an empty one clears the slot. The old callback is released here,
  // outside the lock.
  void set(Fn fn) {
    std::shared_ptr<const Fn> next = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
    std::lock_guard guard(m_mutex);
    m_fn.swap(next);
  }
  bool is_set() const {
    std::lock_guard guard(m_mutex);
    return m_fn != nullptr;
  }

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const Fn> m_fn;
};

// What stopped a turn, as its chat tells it: the user's own stop, or what the user did that
// stopped it with it (a quit, an archive or deletion, a chain's cancel).
enum class StopCause : std::uint8_t {
  User,
  Quit,
  ChatArchived,
  ChatDeleted,
  WorkspaceArchived,
  WorkspaceDeleted,
  ChainCancelled
};

// One running turn. Flags and times are atomic; the callback slots and the work folder have
// their own locks.
struct RunningTurn {
  RunningTurn(std::uint64_t id, std::uint64_t started) : turn_id(id), started_at(started) {}
  RunningTurn(const RunningTurn&) = delete;
  RunningTurn& operator=(const RunningTurn&) = delete;

  const std::uint64_t turn_id;     // from 1; 0 never names a turn
  const std::uint64_t started_at;  // Unix ms
  StopSignal stop_signal;
  CallbackSlot<SteerFn> steer;
  CallbackSlot<InterruptFn> interrupt;
  CallbackSlot<EventSinkFn> event_sink;
  CallbackSlot<EntrySinkFn> entry_sink;
  CallbackSlot<BeforeRequestFn> before_request;
  std::atomic<std::uint64_t> agent_started_at{0};  // Unix ms, 0 = not yet
  std::atomic<std::uint64_t> first_event_at{0};   // Unix ms, 0 = not yet
  std::atomic<std::uint64_t> first_output_at{0};  // Unix ms, 0 = not yet
  std::atomic<std::uint64_t> last_activity_at{0};  // Unix ms, 0 = none
  std::atomic<std::int32_t> pid{0};                // the agent process, 0 = none
  std::atomic<bool> agent_done{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> quick_stop{false};  // a stop asked for the quick steps (quitting, a chat's process)
  std::atomic<bool> stopped_by_user{false};
  std::atomic<StopCause> stop_cause{StopCause::User};  // the first stop's
  std::atomic<bool> completed{false};
  // The agent's kept process runs background commands: a stop then checks the pid as one
  // process rather than through its registered group.
  std::atomic<bool> plain_process{false};
  std::atomic<std::uint8_t> quiet_level{0};  // the highest quiet level reported, 0 to 3

  std::string work_folder() const;
  void set_work_folder(std::string folder);
  // Sets the time once, from 0; false when it was already set.
  static bool set_once(std::atomic<std::uint64_t>& field, std::uint64_t at_ms);

 private:
  mutable std::mutex m_folder_mutex;
  std::string m_work_folder;
};

// Called by a driver once its agent has started and just before the agent gets its request:
// waits for the turn's `before_request` work. False when the turn was stopped by then (the request
// should not go out). A turn of none is always ready.
bool ready_for_request(RunningTurn* turn);

// A claimed chat: the turn registered for it by the claim. Given back to end_running_turn.
struct TurnClaim {
  std::string chat;
  std::shared_ptr<RunningTurn> turn;
};

}  // namespace lumo::platform
