// Stopping a turn's agent process in steps: after a successful interrupt the agent gets a grace
// period to stop by itself, then Ctrl-C goes to its group (twice, or once for a quick stop) and
// at last the group is ended. Before every step the process must still run and still belong to
// the stopped turn, so a kept process that a new turn of the chat took over is never signalled.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "platform/ProcessHandle.h"
#include "platform/RunningTurn.h"
#include "platform/TurnNeighbours.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::platform {

class TurnRegistry;
struct ProcessGroup;

enum class StopSpeed : std::uint8_t {
  Normal,  // 10 s of grace after an interrupt, two Ctrl-Cs, then the group
  Quick,   // 2 s of grace, one Ctrl-C, then the group: quitting, stopping a chat's process
};

// What the stop steps do to the agent's processes. Children are named by pid only.
class AgentProcesses {
 public:
  virtual ~AgentProcesses() = default;
  // The group registered for the pid, held while the stop runs; none when there is none.
  virtual std::shared_ptr<ProcessGroup> find_child_group(Pid pid) = 0;
  // Whether the pid's registered group (or, unregistered, the process) still runs.
  virtual bool child_alive(Pid pid) = 0;
  // Whether the process with this pid still runs, looked at as one process.
  virtual bool process_runs(Pid pid) = 0;
  virtual void send_ctrl_c_to_group(Pid pid) = 0;
  // Ends the registered group's tree; an unregistered pid is only logged.
  virtual void stop_child_group(Pid pid) = 0;
};

// Everything one stop needs, handed over whole; the thread holds the turn and the group until
// it ends.
struct StopOrder {
  std::string chat;
  std::shared_ptr<RunningTurn> turn;
  std::shared_ptr<ProcessGroup> group;  // may be none
  Pid pid = 0;
  StopSpeed speed = StopSpeed::Normal;
  bool interrupted = false;  // the turn's interrupt callback reported success
};

class TurnStop {
 public:
  // The registry is read only through running_turn(). All must outlive the stop.
  TurnStop(const TurnRegistry& turns, AgentProcesses& processes, KeptClaudeProcesses& kept, base::Clock& clock,
           base::Logger& log);
  TurnStop(const TurnStop&) = delete;
  TurnStop& operator=(const TurnStop&) = delete;
  // Steps not yet taken are dropped (a wait ends within 250 ms) and the threads are joined.
  ~TurnStop();

  // Runs the stop on a thread of its own; the caller does not wait. When no thread can be
  // started the failure is logged and nothing further is signalled.
  void start(StopOrder order);
  // The stop itself, on the calling thread.
  void run(const StopOrder& order);
  // Waits until no stop runs or `timeout` has passed; true when none runs.
  bool wait_idle(std::chrono::nanoseconds timeout);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void stop_agent_stepwise(const StopOrder& order, bool plain);
  bool alive(Pid pid, bool plain);
  // Sleeps on the clock in slices of at most 250 ms; false when the stop is being closed.
  bool pause(std::chrono::nanoseconds duration);
  void reap_finished();

  const TurnRegistry& m_turns;
  AgentProcesses& m_processes;
  KeptClaudeProcesses& m_kept;
  base::Clock& m_clock;
  base::Logger& m_log;
  std::atomic<bool> m_closing{false};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  unsigned m_running = 0;
  std::vector<Worker> m_workers;
};

}  // namespace lumo::platform
