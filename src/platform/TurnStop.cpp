/*
 * Carries out the stop of a turn on a background thread: an optional grace after an interrupt,
 * then a table of signals with waits between them, given up once the process has ended or belongs
 * to someone else. start() launches a thread that goes through run() to stop_agent_stepwise(), and
 * the waits on the way go through pause(), which also notices the closing flag. m_mutex guards the
 * worker list and the running count. It must not be held while a worker is joined, because a
 * worker takes it to finish.
 */
#include "platform/TurnStop.h"

#include "base/Thread.h"
#include "platform/TurnRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <system_error>

namespace lumo::platform {

namespace {

enum class StopSignalKind { CtrlC, Group };

// The wait comes after the signal; zero marks a last step that is not watched afterwards.
struct StopStep {
  StopSignalKind signal;
  std::chrono::seconds wait;
};

// Counted from the first step, a process that ignores Ctrl-C gets it at 0 s and 3 s, and its group
// is ended at 8 s.
constexpr std::array<StopStep, 3> kNormalSteps{{{StopSignalKind::CtrlC, std::chrono::seconds(3)},
                                                {StopSignalKind::CtrlC, std::chrono::seconds(5)},
                                                {StopSignalKind::Group, std::chrono::seconds(0)}}};
constexpr std::array<StopStep, 2> kQuickSteps{{{StopSignalKind::CtrlC, std::chrono::seconds(1)},
                                               {StopSignalKind::Group, std::chrono::seconds(0)}}};

constexpr auto kAliveCheckInterval = std::chrono::milliseconds(250);
constexpr auto kNewPidInterval = std::chrono::milliseconds(100);
constexpr int kNewPidChecks = 10;

}  // namespace

TurnStop::TurnStop(const TurnRegistry& turns, AgentProcesses& processes, KeptClaudeProcesses& kept,
                   base::Clock& clock, base::Logger& log)
    : m_turns(turns), m_processes(processes), m_kept(kept), m_clock(clock), m_log(log) {}

TurnStop::~TurnStop() {
  // Set before the lock is taken: a start() that gets the lock later sees the flag and adds no
  // worker, while one that got it earlier has its worker in the list swapped out here.
  m_closing = true;
  std::vector<Worker> workers;
  {
    std::lock_guard guard(m_mutex);
    workers.swap(m_workers);
  }
  for (auto& worker : workers)
    worker.thread.join();
}

void TurnStop::start(StopOrder order) {
  reap_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Held until the worker is listed. The new thread needs this lock to finish, so it can't mark
  // itself done before it is in the list.
  std::lock_guard guard(m_mutex);
  if (m_closing) return;
  ++m_running;
  try {
    std::thread thread = base::spawn_named(
        "lumo-turn-stop",
        [this, order = std::move(order), done] {
          run(order);
          std::lock_guard finished(m_mutex);
          --m_running;
          *done = true;
          m_cv.notify_all();
        },
        m_log);
    m_workers.push_back(Worker{std::move(thread), std::move(done)});
  } catch (const std::system_error& error) {
    // Takes back the count raised before the spawn; otherwise wait_idle() would wait for a thread
    // that never ran.
    --m_running;
    m_log.line(fmt::format("[lumo] stop: no thread for the stop of a turn: {}", error.what()));
  }
}

// Joins the workers that have marked themselves done, so that finished threads don't pile up from
// stop to stop. Marking is close to a worker's last act, so these joins are short.
void TurnStop::reap_finished() {
  std::vector<Worker> finished;
  {
    std::lock_guard guard(m_mutex);
    auto split = std::stable_partition(m_workers.begin(), m_workers.end(),
                                       [](const Worker& worker) { return !*worker.done; });
    std::move(split, m_workers.end(), std::back_inserter(finished));
    m_workers.erase(split, m_workers.end());
  }
  for (auto& worker : finished)
    worker.thread.join();
}

bool TurnStop::wait_idle(std::chrono::nanoseconds timeout) {
  base::MonoTime deadline = m_clock.mono_now() + timeout;
  std::unique_lock lock(m_mutex);
  while (m_running > 0) {
    if (m_clock.mono_now() >= deadline) return false;
    m_clock.wait_until(m_cv, lock, deadline);
  }
  return true;
}

bool TurnStop::pause(std::chrono::nanoseconds duration) {
  while (duration.count() > 0) {
    if (m_closing) return false;
    auto slice = std::min<std::chrono::nanoseconds>(duration, kAliveCheckInterval);
    m_clock.sleep_for(slice);
    duration -= slice;
  }
  return !m_closing;
}

bool TurnStop::alive(Pid pid, bool plain) {
  if (plain) return pid > 0 && m_processes.process_runs(pid);
  return pid >= 0 && m_processes.child_alive(pid);
}

void TurnStop::run(const StopOrder& order) {
  if (order.interrupted) {
    bool quick = order.speed == StopSpeed::Quick;
    // The interrupt did its work, or the turn is gone: the grace ends at the next look, and the
    // order lets go of the agent's process, which is then collected.
    const auto moved_on = [&] {
      auto current = m_turns.running_turn(order.chat);
      return current != order.turn || current->pid != order.pid;
    };
    const auto grace = quick ? std::chrono::seconds(2) : std::chrono::seconds(10);
    for (auto left = std::chrono::nanoseconds(grace); left.count() > 0; left -= kAliveCheckInterval) {
      if (moved_on()) return;
      if (!pause(std::min<std::chrono::nanoseconds>(left, kAliveCheckInterval))) return;
    }
    if (moved_on()) return;
    m_log.line(fmt::format("[lumo] stop: the interrupt didn't end the turn in {} — signalling", quick ? "2s" : "10s"));
  }
  stop_agent_stepwise(order, order.turn->plain_process);
}

void TurnStop::stop_agent_stepwise(const StopOrder& order, bool plain) {
  std::span<const StopStep> steps = order.speed == StopSpeed::Quick ? std::span<const StopStep>(kQuickSteps)
                                                                    : std::span<const StopStep>(kNormalSteps);
  auto not_signalled = [&] {
    m_log.line(fmt::format("[lumo] stop: pid {} is a kept Claude's now — not signalled", order.pid));
  };
  for (const StopStep& step : steps) {
    if (!alive(order.pid, plain)) return;
    // A new turn of the chat may have taken the process over; its pid can come a little later.
    auto current = m_turns.running_turn(order.chat);
    if (current && current != order.turn) {
      // Pid 0 means the new turn's process isn't known yet, so it gets up to 10 looks, 100 ms
      // apart. If it is still unknown after that second, the process counts as taken over and is
      // left alone; a different pid lets the stop of the old process go on.
      Pid now = current->pid;
      for (int check = 0; now == 0 && check < kNewPidChecks; ++check) {
        if (!pause(kNewPidInterval)) return;
        now = current->pid;
      }
      if (now == 0 || now == order.pid) return not_signalled();
    }
    if (m_kept.is_kept_claude_pid(order.pid)) return not_signalled();
    if (m_closing) return;
    if (step.signal == StopSignalKind::CtrlC)
      m_processes.send_ctrl_c_to_group(order.pid);
    else
      m_processes.stop_child_group(order.pid);
    if (step.wait.count() == 0) continue;
    // Four looks a second match the 250 ms interval, so a 3 s wait makes 12; changing
    // kAliveCheckInterval means changing this factor too.
    for (long check = 0; check < step.wait.count() * 4; ++check) {
      if (!pause(kAliveCheckInterval)) return;
      if (!alive(order.pid, plain)) return;
    }
  }
}

}  // namespace lumo::platform
