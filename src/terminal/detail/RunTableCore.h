// The run table's state, shared by the table and the threads of its runs. A run's wait thread
// may outlive the table (a run kept going at quit is still waited for): it holds the state, and
// once the table is closed it touches nothing else.
#pragma once

#include "base/Thread.h"
#include "platform/ProcessHandle.h"
#include "records/RunRecord.h"
#include "terminal/RunLog.h"
#include "terminal/RunScripts.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::terminal {

struct RunEntry {
  records::run::Saved record;
  std::string state;  // "running", "stopping", "exited"
  std::optional<std::int32_t> code;
  std::shared_ptr<RunLogWatcher> watcher;  // let go of when the run exits
  bool adopted = false;                    // taken over from an earlier Lumo
  bool stopped = false;                    // a stop was asked for
  // Tells this run from the chat's earlier and later ones, so that a late end of one never
  // finishes another.
  std::uint64_t run_id = 0;
  bool forget_files = false;  // its chat was deleted: its record and log go at its end
};

inline constexpr std::string_view kRunRunning = "running";
inline constexpr std::string_view kRunStopping = "stopping";
inline constexpr std::string_view kRunExited = "exited";

struct RunTable::Core {
  explicit Core(RunContext run_context) : context(std::move(run_context)) {}

  RunContext context;

  mutable std::mutex mutex;
  std::map<std::string, RunEntry, std::less<>> entries;
  // Chats whose start or take-over is under way: a second one is refused meanwhile.
  std::set<std::string, std::less<>> claimed;
  std::uint64_t next_run_id = 1;
  bool closed = false;
  int finishing = 0;  // wait threads inside finish_run
  std::condition_variable finished;

  base::WorkerThreads workers;  // joined when the table goes
  // Raised as the table goes: the wait threads of runs kept going past it stop waiting.
  platform::WakeSignal closing;

  base::Logger& log() const;
  void emit_run_event(std::string_view sid, std::string_view state, std::optional<std::int32_t> code = std::nullopt,
                      std::optional<bool> stopped = std::nullopt) const;
  // Finishes the chat's run when it is `run_id` (any run for none).
  void finish_run(std::string_view sid, std::optional<std::uint64_t> run_id, std::optional<std::int32_t> code);
  // From a run's wait thread: nothing once the table is closed.
  void finish_from_wait_thread(std::string_view sid, std::uint64_t run_id, std::optional<std::int32_t> code,
                               std::int32_t pid);
  void stop_run(std::string_view sid);
  // Starts a thread the table joins when it goes.
  void start_worker(std::string name, std::function<void()> body) { workers.start(std::move(name), std::move(body), log()); }
  // Follows a taken-over run, which is no child of this process: polls its group every 500 ms
  // and finishes the run, code unknown, once the group is gone.
  void start_supervisor(std::string sid, std::int32_t pid, std::uint64_t run_id);
};

}  // namespace lumo::terminal
