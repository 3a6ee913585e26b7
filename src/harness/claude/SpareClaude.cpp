// The spare Claude Code process: started for a chat's next turn once a turn of it ended, taken by
// that turn when nothing it was started with has changed, and ended when its life is over.
#include "harness/claude/KeptClaude.h"

#include <fmt/format.h>

#include <utility>

namespace lumo::harness {

// The batches move to `m_pending` rather than being dropped, so asking loses nothing: next_line
// gives them out from there first. An end mark counts as output too.
bool KeptClaudeProcess::has_pending_output() {
  std::deque<ClaudeLines> waiting = lines->try_recv_all();
  std::lock_guard guard(m_pending_mutex);
  for (ClaudeLines& batch : waiting)
    m_pending.push_back(std::move(batch));
  return !m_pending.empty();
}

// Counts for spares kept from now on; one already waiting keeps the `ends_at` it was given.
void ClaudeProcesses::set_spare_life(std::chrono::milliseconds life) {
  std::lock_guard guard(m_spare_mutex);
  m_spare_life = life;
}

void ClaudeProcesses::keep_spare(std::shared_ptr<KeptClaudeProcess> process, std::string fingerprint) {
  bool refused = false;
  bool start_watch = false;
  std::shared_ptr<KeptClaudeProcess> replaced;
  {
    // This lock is let go before the spare's is taken, so the two are never held together.
    std::lock_guard set(m_ended_mutex);
    refused = m_ended.contains(process->sid);
  }
  {
    std::lock_guard guard(m_spare_mutex);
    refused = refused || m_spares_closed;
    if (!refused) {
      // Only moved out here and ended after the lock is released, since ending a process takes
      // time and would hold up has_spare and the takers.
      if (m_spare) replaced = std::move(m_spare->process);
      m_spare = Spare{process, std::move(fingerprint), m_clock.mono_now() + m_spare_life};
      // True only when no watch was running: the first spare starts the thread, and a second one
      // kept meanwhile finds the flag set and just wakes it.
      start_watch = !std::exchange(m_spare_watch_running, true);
    }
  }
  if (refused) {
    end_kept_claude_tree(*process);
    return;
  }
  if (replaced) end_spare_beside(std::move(replaced));
  if (start_watch) {
    if (!start_thread("claude-spare", [this] { spare_watch(); })) {
      // With the flag down again the next keep_spare tries once more to start a watch; until then
      // this spare waits without its life being timed.
      std::lock_guard guard(m_spare_mutex);
      m_spare_watch_running = false;
    }
  } else {
    // The watch may still be sleeping until the replaced spare's end, so it has to read the new
    // `ends_at`.
    m_spare_wake.send(1);
  }
}

bool ClaudeProcesses::has_spare(std::string_view sid) {
  std::lock_guard guard(m_spare_mutex);
  return m_spare && m_spare->process->sid == sid;
}

std::shared_ptr<KeptClaudeProcess> ClaudeProcesses::take_spare_of(std::string_view sid) {
  std::shared_ptr<KeptClaudeProcess> taken;
  {
    std::lock_guard guard(m_spare_mutex);
    if (!m_spare || (!sid.empty() && m_spare->process->sid != sid)) return nullptr;
    taken = std::move(m_spare->process);
    m_spare.reset();
  }
  // Lets the watch find the place empty and finish instead of sleeping out the rest of the spare's
  // life.
  m_spare_wake.send(1);
  return taken;
}

std::shared_ptr<KeptClaudeProcess> ClaudeProcesses::take_spare(std::string_view sid,
                                                               std::string_view fingerprint) {
  std::string kept;
  {
    std::lock_guard guard(m_spare_mutex);
    if (!m_spare || m_spare->process->sid != sid) return nullptr;
    // Copied now because take_spare_of hands over the process alone and drops the fingerprint with
    // the slot. The lock is free between the two steps, so the spare can be gone by then, hence
    // the second null check.
    kept = m_spare->fingerprint;
  }
  std::shared_ptr<KeptClaudeProcess> spare = take_spare_of(sid);
  if (!spare) return nullptr;
  // What it printed before a request would be read as the turn's; a spare that ended is of no use.
  const char* unfit = kept != fingerprint           ? "its command, its account or the chat's session changed"
                      : !spare->alive()             ? "it has ended"
                      : spare->has_pending_output() ? "it wrote before it was asked"
                                                    : nullptr;
  if (!unfit) return spare;
  m_log.line(fmt::format("[lumo] claude: the process started for {}'s next turn can't take it ({}) — ended",
                         sid, unfit));
  end_spare_beside(std::move(spare));
  return nullptr;
}

void ClaudeProcesses::end_spare_beside(std::shared_ptr<KeptClaudeProcess> spare) {
  // The lambda holds its own reference, which keeps the process alive until the thread has ended
  // it.
  if (start_thread("claude-spare-end", [this, spare] { end_kept_claude_tree(*spare); })) return;
  end_kept_claude_tree(*spare);
}

void ClaudeProcesses::end_spare() {
  if (std::shared_ptr<KeptClaudeProcess> spare = take_spare_of({})) end_kept_claude_tree(*spare);
}

void ClaudeProcesses::close_spares() {
  {
    std::lock_guard guard(m_spare_mutex);
    // Set before the spare is ended: a keep_spare coming in between is refused and can't leave a
    // new process behind.
    m_spares_closed = true;
  }
  end_spare();
  m_spare_wake.close();
}

void ClaudeProcesses::spare_watch() {
  while (true) {
    base::MonoTime ends_at;
    {
      std::lock_guard guard(m_spare_mutex);
      if (!m_spare || m_spares_closed) {
        // Cleared under the lock that keep_spare holds for storing and testing the flag, so a new
        // spare is either seen here or starts a fresh watch.
        m_spare_watch_running = false;
        return;
      }
      ends_at = m_spare->ends_at;
    }
    if (m_spare_wake.recv_until(m_clock, ends_at)) {
      // A spare came or went: look again.
      (void)m_spare_wake.try_recv_all();  // the other wakes say the same
      continue;
    }
    std::shared_ptr<KeptClaudeProcess> expired;
    {
      std::lock_guard guard(m_spare_mutex);
      // The spare may have changed between the timeout and this lock: with a life of 10 minutes,
      // one due at 10:00 and replaced at 9:59 leaves a spare due at 19:59, which must stay. After
      // a close the loop's top returns, as `m_spares_closed` was set first.
      if (m_spare_wake.closed() || !m_spare || m_clock.mono_now() < m_spare->ends_at) continue;
      expired = std::move(m_spare->process);
      m_spare.reset();
    }
    m_log.line(fmt::format("[lumo] claude: the process started for {}'s next turn was not used — ended",
                           expired->sid));
    end_kept_claude_tree(*expired);
  }
}

}  // namespace lumo::harness
