/*
 * Keeps the table of running turns by chat and the operations on them. Most calls copy a turn's
 * shared pointer out under the registry lock and then work on the turn without it, so callbacks
 * never run under that lock, and a turn may already have been replaced when a call reaches it.
 * Stop, completion and the process id are settled under the lock, because their order decides the
 * result. Members that take a Lock are for callers that already hold it; those without one take it
 * themselves and must not be called while it is held.
 */
#include "platform/TurnRegistry.h"

#include "base/Clock.h"

#include <algorithm>

namespace lumo::platform {

TurnRegistry::TurnRegistry(base::Clock& clock, base::Logger& log, AgentProcesses& processes,
                           KeptClaudeProcesses& kept)
    : m_clock(clock), m_processes(processes), m_stop(*this, processes, kept, clock, log) {}

TurnRegistry::~TurnRegistry() = default;

// The returned pointer keeps the turn alive even after it has left the table.
std::shared_ptr<RunningTurn> TurnRegistry::running_turn(std::string_view chat) const {
  auto held = lock();
  return find(held, chat);
}

// Null means the chat became free; otherwise the turn still there at the timeout is returned.
// Turns are not told apart, so a successor counts as still running. A timeout of 0 looks once
// without sleeping.
std::shared_ptr<RunningTurn> TurnRegistry::wait_running_turn_gone(std::string_view chat,
                                                                   std::chrono::nanoseconds timeout) const {
  const base::MonoTime start = m_clock.mono_now();
  for (;;) {
    std::shared_ptr<RunningTurn> turn = running_turn(chat);
    if (!turn || m_clock.mono_now() - start >= timeout) return turn;
    m_clock.sleep_for(std::chrono::milliseconds(200));
  }
}

// The turn is not in the table until put is called with it. The atomic counter gives each turn a
// larger id than the one before, which waits for "this turn or a later one" rely on.
std::shared_ptr<RunningTurn> TurnRegistry::new_running_turn() {
  return std::make_shared<RunningTurn>(m_next_turn_id.fetch_add(1), m_clock.now_unix_ms());
}

TurnState TurnRegistry::running_turn_state(std::string_view chat) const {
  auto turn = running_turn(chat);
  // A turn being stopped still has its entry until it ends, but counts as not running here, so
  // nobody tries to steer it.
  if (!turn || turn->stop_requested) return TurnState::NotRunning;
  if (turn->agent_done) return TurnState::Unsteerable;
  return turn->steer.is_set() ? TurnState::Steerable : TurnState::Unsteerable;
}

bool TurnRegistry::running_turn_stop_requested(std::string_view chat) const {
  auto turn = running_turn(chat);
  return turn && turn->stop_requested;
}

// Without a running turn the function is dropped, not kept for the chat's next turn; the other
// setters below do the same.
void TurnRegistry::running_turn_set_control(std::string_view chat, SteerFn steer) {
  if (auto turn = running_turn(chat)) turn->steer.set(std::move(steer));
}

void TurnRegistry::running_turn_set_interrupt(std::string_view chat, InterruptFn interrupt) {
  if (auto turn = running_turn(chat)) turn->interrupt.set(std::move(interrupt));
}

void TurnRegistry::running_turn_set_state(std::string_view chat, bool plain_process) {
  if (auto turn = running_turn(chat)) turn->plain_process = plain_process;
}

void TurnRegistry::running_turn_attach(std::string_view chat, EventSinkFn sink) {
  if (auto turn = running_turn(chat)) turn->event_sink.set(std::move(sink));
}

bool TurnRegistry::running_turn_attached(std::string_view chat) const {
  auto turn = running_turn(chat);
  return turn && turn->event_sink.is_set();
}

bool TurnRegistry::running_turn_with_attached(std::string_view chat, std::string_view speaker,
                                              std::string_view text) {
  auto turn = running_turn(chat);
  if (!turn) return false;
  auto sink = turn->event_sink.get();
  // False both when no sink is attached and when the sink itself refuses the text.
  return sink && (*sink)(speaker, text);
}

void TurnRegistry::running_turn_attach_entries(std::string_view chat, EntrySinkFn sink) {
  if (auto turn = running_turn(chat)) turn->entry_sink.set(std::move(sink));
}

bool TurnRegistry::running_turn_record_entry(std::string_view chat, std::string_view kind,
                                             std::string_view entry) {
  auto turn = running_turn(chat);
  if (!turn) return false;
  auto sink = turn->entry_sink.get();
  return sink && (*sink)(kind, entry);
}

void TurnRegistry::running_turn_set_folder(std::string_view chat, std::string folder) {
  if (auto turn = running_turn(chat)) turn->set_work_folder(std::move(folder));
}

bool TurnRegistry::steer_running_turn(std::string_view chat, std::string_view text, bool record) {
  auto turn = running_turn(chat);
  if (!turn || turn->stop_requested || turn->agent_done) return false;
  auto steer = turn->steer.get();
  return steer && (*steer)(text, record);
}

// Completion and stop are settled under the same lock, so the first one wins: after a stop this
// returns false, and after completion a stop no longer puts the turn on the stopped list.
bool TurnRegistry::running_turn_complete(const TurnClaim& claim) {
  auto held = lock();
  if (claim.turn->stop_requested) return false;
  claim.turn->completed = true;
  return true;
}

std::vector<std::string> TurnRegistry::running_turn_chats() const {
  auto held = lock();
  std::vector<std::string> chats;
  chats.reserve(m_turns.size());
  for (const auto& [chat, turn] : m_turns)
    chats.push_back(chat);
  return chats;
}

namespace {

// Copies the pointers so that the callers can go through the turns after letting the lock go; the
// caller must hold it during the copy.
std::vector<std::shared_ptr<RunningTurn>> all_turns(
    const std::map<std::string, std::shared_ptr<RunningTurn>, std::less<>>& map) {
  std::vector<std::shared_ptr<RunningTurn>> turns;
  turns.reserve(map.size());
  for (const auto& [chat, turn] : map)
    turns.push_back(turn);
  return turns;
}

// Levels begin at 5, 15 and 30 minutes: 1'000'000 ms, nearly 17 minutes, gives level 2.
std::uint8_t quiet_level_of(std::uint64_t quiet_ms) {
  if (quiet_ms >= 1'800'000) return 3;
  if (quiet_ms >= 900'000) return 2;
  if (quiet_ms >= 300'000) return 1;
  return 0;
}

}  // namespace

bool TurnRegistry::folder_has_running_turn(const std::function<bool(std::string_view folder)>& predicate) const {
  std::vector<std::shared_ptr<RunningTurn>> turns;
  {
    auto held = lock();
    turns = all_turns(m_turns);
  }
  for (const auto& turn : turns) {
    std::string folder = turn->work_folder();
    // A turn whose folder hasn't been set is passed over, so the predicate never sees an empty
    // one.
    if (!folder.empty() && predicate(folder)) return true;
  }
  return false;
}

std::vector<std::uint64_t> TurnRegistry::quiet_running_turns(std::uint64_t now_ms) {
  std::vector<std::shared_ptr<RunningTurn>> turns;
  {
    auto held = lock();
    turns = all_turns(m_turns);
  }
  std::vector<std::uint64_t> quiet;
  for (const auto& turn : turns) {
    // A turn with no activity yet is measured from its start, not from 0, which would make it look
    // quiet for decades.
    std::uint64_t since = std::max(turn->last_activity_at.load(), turn->started_at);
    if (since == 0) continue;
    std::uint64_t q = base::ms_since(now_ms, since);
    std::uint8_t level = quiet_level_of(q);
    // Raised by compare-and-set, so two watchdog passes never report one level twice.
    std::uint8_t reported = turn->quiet_level.load();
    // A failed exchange reloads `reported`, so the loop ends once another pass has raised it far
    // enough. A jump from level 0 to 2 is reported once, not once per level.
    while (level > reported) {
      if (turn->quiet_level.compare_exchange_weak(reported, level)) {
        quiet.push_back(q);
        break;
      }
    }
  }
  return quiet;
}

// Marks the turn under the lock, then interrupts it, starts the stop of its process and wakes its
// waiters without the lock. The entry stays in the table; ending the turn removes it.
StopOutcome TurnRegistry::stop_running_turn(std::string_view chat, StopBy by, StopSpeed speed,
                                            StopCause cause) {
  std::shared_ptr<RunningTurn> turn;
  Pid pid = 0;
  {
    auto held = lock();
    turn = find(held, chat);
    if (!turn) return {};
    if (by == StopBy::User) turn->stopped_by_user = true;
    if (speed == StopSpeed::Quick) turn->quick_stop = true;
    // The first stop's cause is kept; a later stop can still add the user and quick flags.
    if (!turn->stop_requested) turn->stop_cause = cause;
    turn->stop_requested = true;
    pid = turn->pid;
    // A completed turn stays off the list, so turn_was_stopped goes on answering false for it.
    if (!turn->completed) {
      std::lock_guard stopped(m_stopped_mutex);
      m_stopped.push_back(turn->turn_id);
      while (m_stopped.size() > kStoppedListLength)
        m_stopped.pop_front();
    }
  }
  bool interrupted = false;
  if (auto interrupt = turn->interrupt.get()) interrupted = (*interrupt)();
  // With no process yet there is nothing to signal; running_turn_set_pid starts the stop when the
  // process id arrives.
  if (pid != 0) {
    m_stop.start(StopOrder{std::string(chat), turn, m_processes.find_child_group(pid), pid, speed, interrupted});
  }
  turn->stop_signal.notify();
  return {true, turn->turn_id};
}

// The other half of stop_running_turn: one writes the pid and reads the stop flag, the other does
// the reverse, both under the lock. Whichever comes second sees both, so a process started during
// a stop is not missed.
void TurnRegistry::running_turn_set_pid(std::string_view chat, Pid pid) {
  std::shared_ptr<RunningTurn> turn;
  {
    auto held = lock();
    turn = find(held, chat);
    if (!turn) return;
    turn->pid = pid;
    // A pid of 0 clears the process and never starts a stop.
    if (!turn->stop_requested || pid == 0) return;
  }
  const StopSpeed speed = turn->quick_stop ? StopSpeed::Quick : StopSpeed::Normal;
  // The last field is false because no interrupt was tried on this path.
  m_stop.start(StopOrder{std::string(chat), turn, m_processes.find_child_group(pid), pid, speed, false});
}

// Uses its own mutex, so it can be called with or without the registry lock.
bool TurnRegistry::turn_was_stopped(std::uint64_t turn_id) const {
  std::lock_guard guard(m_stopped_mutex);
  return std::find(m_stopped.begin(), m_stopped.end(), turn_id) != m_stopped.end();
}

// Only marks the chat; a turn already running there goes on.
void TurnRegistry::close_chat(std::string_view chat) {
  auto held = lock();
  m_closed.emplace(chat);
}

void TurnRegistry::reopen_chat(std::string_view chat) {
  {
    auto held = lock();
    if (auto it = m_closed.find(chat); it != m_closed.end()) m_closed.erase(it);
  }
  m_cv.notify_all();
}

bool TurnRegistry::chat_closed(std::string_view chat) const {
  auto held = lock();
  return chat_closed(held, chat);
}

bool TurnRegistry::chat_closed(const Lock&, std::string_view chat) const {
  return m_closed.contains(chat);
}

// The unnamed Lock parameter shows that the caller holds the registry lock; nothing here checks
// it.
std::shared_ptr<RunningTurn> TurnRegistry::find(const Lock&, std::string_view chat) const {
  auto it = m_turns.find(chat);
  return it == m_turns.end() ? nullptr : it->second;
}

// Hands back the entry it replaced instead of dropping it, so the caller can let go of what may be
// the last reference after its locks are released.
std::shared_ptr<RunningTurn> TurnRegistry::put(const Lock&, std::string_view chat, std::shared_ptr<RunningTurn> turn) {
  auto it = m_turns.find(chat);
  if (it == m_turns.end()) {
    m_turns.emplace(std::string(chat), std::move(turn));
    return nullptr;
  }
  return std::exchange(it->second, std::move(turn));
}

std::shared_ptr<RunningTurn> TurnRegistry::erase(const Lock&, std::string_view chat) {
  auto it = m_turns.find(chat);
  if (it == m_turns.end()) return nullptr;
  auto turn = std::move(it->second);
  m_turns.erase(it);
  return turn;
}

// A return doesn't mean the chat is free: the caller must test its condition again, as
// claim_chat_turn does in its loop.
void TurnRegistry::wait(Lock& lock, base::MonoTime deadline) {
  m_clock.wait_until(m_cv, lock.m_lock, deadline);
}

void TurnRegistry::notify_all(const Lock&) {
  m_cv.notify_all();
}

// Taking the lock first keeps a waiter from missing the wake between testing its condition and
// going to sleep.
void TurnRegistry::notify_all() {
  auto held = lock();
  m_cv.notify_all();
}

}  // namespace lumo::platform
