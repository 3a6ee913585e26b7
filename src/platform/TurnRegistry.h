// The registry of running turns: at most one RunningTurn per chat, where the drivers, the turn
// runner, the voice, the question code and the stop paths all reach a chat's running turn; the
// list of turns stopped before they completed; and the stop of a turn.
//
// Lock order of the running-turn state: the queue lock (RequestQueue), then the registry lock
// (with its condition), then at most one of the stopped-list, reservations, returned, spans and
// ended locks. Callbacks stored in a turn are called after every lock is released.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/RunningTurn.h"
#include "platform/TurnNeighbours.h"
#include "platform/TurnStop.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

// What a request sent to a chat can do now.
enum class TurnState : std::uint8_t {
  Unsteerable = 0,  // a turn runs but can't take a steer now
  Steerable = 1,    // a turn runs and can be steered
  NotRunning = 2,   // no turn, or its stop was requested: nothing a request could join
};

enum class StopBy : std::uint8_t { App, User };

struct StopOutcome {
  bool found = false;
  std::uint64_t turn_id = 0;  // 0 when not found
  bool operator==(const StopOutcome&) const = default;
};

inline constexpr std::size_t kStoppedListLength = 512;

class TurnRegistry {
 public:
  // The stops' process steps go through `processes`; all must outlive the registry.
  TurnRegistry(base::Clock& clock, base::Logger& log, AgentProcesses& processes, KeptClaudeProcesses& kept);
  TurnRegistry(const TurnRegistry&) = delete;
  TurnRegistry& operator=(const TurnRegistry&) = delete;
  ~TurnRegistry();

  std::shared_ptr<RunningTurn> running_turn(std::string_view chat) const;
  // Returns once the chat has no registered turn, or after `timeout` on the registry's clock,
  // looking every 200 ms; the turn still registered then, or none.
  std::shared_ptr<RunningTurn> wait_running_turn_gone(std::string_view chat, std::chrono::nanoseconds timeout) const;
  // A fresh turn with the next id and started_at = now; registered by the queue and the claims.
  std::shared_ptr<RunningTurn> new_running_turn();
  TurnState running_turn_state(std::string_view chat) const;
  bool running_turn_stop_requested(std::string_view chat) const;

  // The slot setters do nothing for a chat without a turn (the callback is then released).
  void running_turn_set_control(std::string_view chat, SteerFn steer);
  void running_turn_set_interrupt(std::string_view chat, InterruptFn interrupt);
  void running_turn_set_state(std::string_view chat, bool plain_process);
  void running_turn_attach(std::string_view chat, EventSinkFn sink);
  bool running_turn_attached(std::string_view chat) const;
  // The sink's answer; false without a turn or a sink.
  bool running_turn_with_attached(std::string_view chat, std::string_view speaker, std::string_view text);
  void running_turn_attach_entries(std::string_view chat, EntrySinkFn sink);
  // The entry sink's answer; false without a turn or a sink (the caller then writes the entry).
  bool running_turn_record_entry(std::string_view chat, std::string_view kind, std::string_view entry);
  void running_turn_set_folder(std::string_view chat, std::string folder);
  // The agent's process once it has started. A stop asked for before found no process to end:
  // its stepwise stop starts now, at the speed it asked for. The pid and the stop are decided
  // under the registry lock, so a stop either sees the pid or is seen here.
  void running_turn_set_pid(std::string_view chat, Pid pid);

  // Steers the chat's turn; false when none runs, its stop was requested, its agent part is
  // over, or no steer callback is set.
  bool steer_running_turn(std::string_view chat, std::string_view text, bool record);
  // Marks the claim's turn completed unless its stop was requested first (false then). A stop
  // and a completion decide under the registry lock, so exactly one of them wins.
  bool running_turn_complete(const TurnClaim& claim);
  std::vector<std::string> running_turn_chats() const;
  // Whether the predicate holds for the work folder of some running turn; never called with an
  // empty folder.
  bool folder_has_running_turn(const std::function<bool(std::string_view folder)>& predicate) const;
  // The quiet times (ms) of the turns that reached a new quiet level (5, 15, 30 minutes since
  // their last activity); each level is reported once per turn, the highest reached only.
  std::vector<std::uint64_t> quiet_running_turns(std::uint64_t now_ms);

  // Sets the turn's stop flags, records it as stopped unless it completed, calls its interrupt,
  // starts the stepwise stop of its agent process when a pid is known, and fires its stop signal.
  // The first stop's `cause` is the one the chat tells.
  StopOutcome stop_running_turn(std::string_view chat, StopBy by, StopSpeed speed,
                                StopCause cause = StopCause::User);

  // A chat being deleted takes no new turn: once closed, the queue gives it no reservation and
  // starts nothing queued, and the runner refuses a turn for it. Reopened when its deletion
  // failed; a deleted chat's id never comes back, so it stays closed.
  void close_chat(std::string_view chat);
  void reopen_chat(std::string_view chat);
  bool chat_closed(std::string_view chat) const;
  bool turn_was_stopped(std::uint64_t turn_id) const;

  // Waits until no stop thread runs, or `timeout` has passed; true when none runs. The quit does
  // not need it: it waits for each stopped turn to be gone (`wait_running_turn_gone`), and the
  // registry's end drops the stop steps still to come.
  bool wait_stops_done(std::chrono::nanoseconds timeout) { return m_stop.wait_idle(timeout); }

  // The registry lock, for the queue and the claims, which work on the map under it.
  class Lock {
   public:
    Lock(Lock&&) = default;

   private:
    friend class TurnRegistry;
    explicit Lock(std::mutex& mutex) : m_lock(mutex) {}
    std::unique_lock<std::mutex> m_lock;
  };
  Lock lock() const { return Lock(m_mutex); }
  std::shared_ptr<RunningTurn> find(const Lock&, std::string_view chat) const;
  bool chat_closed(const Lock&, std::string_view chat) const;
  // Registers the turn for the chat; the turn it replaces is handed back, for the caller to
  // drop once the lock is released.
  std::shared_ptr<RunningTurn> put(const Lock&, std::string_view chat, std::shared_ptr<RunningTurn> turn);
  std::shared_ptr<RunningTurn> erase(const Lock&, std::string_view chat);
  // Waits on the registry condition until notified or the deadline; the caller re-tests.
  void wait(Lock& lock, base::MonoTime deadline);
  // Wakes every waiter on the registry condition. With `held`, the caller holds the lock;
  // without it the lock is taken for the notification, so a waiter that has tested but not yet
  // waited cannot miss it.
  void notify_all(const Lock& held);
  void notify_all();
  base::Clock& clock() const { return m_clock; }

 private:
  base::Clock& m_clock;
  std::atomic<std::uint64_t> m_next_turn_id{1};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::map<std::string, std::shared_ptr<RunningTurn>, std::less<>> m_turns;
  std::set<std::string, std::less<>> m_closed;  // under m_mutex
  mutable std::mutex m_stopped_mutex;
  std::deque<std::uint64_t> m_stopped;
  AgentProcesses& m_processes;
  // Last, so that its threads are joined before the rest goes.
  TurnStop m_stop;
};

}  // namespace lumo::platform
