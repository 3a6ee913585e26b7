// The Claude Code process of a chat and the table of the ones kept between turns: a process lives
// for one turn, unless its turn ends while background commands it started still run; then it is
// parked here and the chat's next turn takes it again. Each process has two reader threads: one
// hands its output lines to the turn through a channel (and notices when a parked process begins
// a turn by itself or ends), one collects its error output; a third thread waits for the process
// to exit, so that both readers end then even while a program it started holds its pipes open.
// Also how processes are ended, alone or with everything they started, and the children an ended
// process left running.
//
// Locks: the pool before the ended-chats set, the leftover map before the ended-chats set; the pool
// and the leftover map are never held together, and no table lock is held while a process is ended
// or a hook runs.
#pragma once

#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "harness/claude/ClaudeInputLines.h"
#include "harness/claude/ClaudeOutputLines.h"
#include "platform/ProcessCommand.h"
#include "platform/TurnNeighbours.h"
#include "platform/WakeSignal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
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
#include <thread>
#include <utility>
#include <vector>

namespace lumo::platform {
class ChildRegistry;
class TurnRegistry;
}  // namespace lumo::platform

namespace lumo::harness {

// One line of a process's output (without its line end; valid until the next call of
// KeptClaudeProcess::next_line), or the end mark.
struct ClaudeLine {
  std::string_view text;
  bool end = false;
};

struct BackgroundTask {
  std::string id;
  std::string description;
  bool operator==(const BackgroundTask&) const = default;
};

// What a process was started with, that a later turn must match to reuse it.
struct ClaudeStartShape {
  std::string cwd;
  std::optional<std::string> account;
  std::optional<std::string> effort;
  bool auto_mode_unavailable = false;
  bool browser = true;
  // A digest of the environment Lumo gave it (the account's keys, the commit identity, the
  // settings' variables): a process started with another can't take a turn that asks for this one.
  std::string env_digest;
};

// The error output, shared with its reader thread, which appends it once at the end and then
// marks it read.
struct ClaudeStderr {
  std::mutex mutex;
  std::condition_variable read_signal;
  std::string text;
  // Set once the reader has appended what it read (at once when there is no error output).
  bool read = false;
};

class KeptClaudeProcess {
 public:
  KeptClaudeProcess(std::string sid, std::string folder, ClaudeStartShape shape, platform::ChildProcess child,
                    std::uint64_t serial, std::optional<std::string> model, std::string permission_mode);
  KeptClaudeProcess(const KeptClaudeProcess&) = delete;
  KeptClaudeProcess& operator=(const KeptClaudeProcess&) = delete;
  // Closes the line channel, so an output reader still running stops at its next line.
  ~KeptClaudeProcess();

  const std::string sid;
  const std::string folder;
  const ClaudeStartShape shape;
  const std::uint64_t serial;
  const platform::Pid pid;
  const std::shared_ptr<ClaudeStdin> stdin_pipe;
  const std::shared_ptr<ClaudeStderr> stderr_text;
  const std::shared_ptr<std::atomic<bool>> idle;
  const std::shared_ptr<std::atomic<bool>> self_turn_announced;
  // The output reader's batches of lines, each read whole.
  const std::shared_ptr<base::Channel<ClaudeLines>> lines;
  // Raised once the process has exited: its readers take what its pipes still hold and stop.
  const std::shared_ptr<platform::WakeSignal> exited;

  // The next line or end mark: what `pending` holds first, else from the channel (waits).
  // nullopt when the channel is closed and empty.
  std::optional<ClaudeLine> next_line();
  // Moves the batches waiting in the channel to `pending`; true when one of the lines not taken
  // yet is an init line.
  bool has_pending_init_line();
  // Moves the batches waiting in the channel to `pending`; true when any line or the end mark
  // waits there.
  bool has_pending_output();

  // Whether the child is still held and has not exited.
  bool alive();
  // The child, taken out (empty once taken).
  std::optional<platform::ChildProcess> take_child();

  std::vector<BackgroundTask> background_tasks() const;
  bool has_background_tasks() const;
  void set_background_tasks(std::vector<BackgroundTask> tasks);
  std::optional<std::string> model() const;
  void set_model(std::optional<std::string> model);
  std::string permission_mode() const;
  void set_permission_mode(std::string mode);

  // Waits for the error reader (a thread of the processes' table) to finish and gives what it
  // collected.
  std::string join_stderr();

 private:
  std::mutex m_child_mutex;
  std::optional<platform::ChildProcess> m_child;
  // The next line: the batch at the front of `m_pending`, from `m_pending_at` on.
  std::optional<ClaudeLine> take_pending_locked();
  std::mutex m_pending_mutex;
  std::deque<ClaudeLines> m_pending;
  std::size_t m_pending_at = 0;
  mutable std::mutex m_tasks_mutex;
  std::vector<BackgroundTask> m_tasks;
  mutable std::mutex m_model_mutex;
  std::optional<std::string> m_model;
  std::string m_permission_mode;
};

// A chat whose parked process or left-over children still run, for the quit warnings.
struct ClaudeChatActivity {
  std::string folder;  // empty for a chat listed only for its leftover children
  std::string sid;
  std::vector<std::string> tasks;
  bool operator==(const ClaudeChatActivity&) const = default;
};

using ClaudeExitHook = std::function<void(const std::string& sid)>;
using ClaudeSelfTurnHook = std::function<void(const std::string& folder, const std::string& sid)>;

// The pool of parked processes, the chats whose processes were ended by request, the children
// ended processes left running, and the two hooks. One per application.
class ClaudeProcesses final : public platform::KeptClaudeProcesses {
 public:
  ClaudeProcesses(platform::ChildRegistry& children, base::Clock& clock, base::Logger& log);
  ClaudeProcesses(const ClaudeProcesses&) = delete;
  ClaudeProcesses& operator=(const ClaudeProcesses&) = delete;
  // Ends the parked processes with their children and waits for the reader threads.
  ~ClaudeProcesses() override;

  // The running-turn registry, made after this (it asks is_kept_claude_pid); set once at start.
  void attach_turns(platform::TurnRegistry& turns) { m_turns = &turns; }

  // A record for a started child, with its two readers started; not put in the pool.
  std::shared_ptr<KeptClaudeProcess> new_kept_claude_process(std::string sid, std::string folder,
                                                             platform::ChildProcess child, ClaudeStartShape shape,
                                                             std::optional<std::string> model,
                                                             std::string permission_mode);

  // The pool, under its lock.
  std::shared_ptr<KeptClaudeProcess> take_kept(std::string_view sid);
  bool claude_self_turn_waiting(std::string_view sid);
  // Whether the pool holds the chat's process and it has not exited (checked without waiting).
  bool kept_claude_alive(std::string_view sid);
  bool is_kept_claude_pid(platform::Pid pid) override;
  // Takes the chat's entry out of the pool when it is the process of this serial; gives it.
  std::shared_ptr<KeptClaudeProcess> forget_kept_claude_if_same(std::string_view sid, std::uint64_t serial);
  // Puts a process whose turn ended with background tasks into the pool (or ends it with its
  // children when its chat has gone meanwhile).
  void park(const std::shared_ptr<KeptClaudeProcess>& process);
  // The ended-chats set: a chat's next ordinary turn takes it out.
  void forget_ended(std::string_view sid);

  // Each hook is set once; a later call keeps the first.
  void set_claude_exit_hook(ClaudeExitHook hook);
  void set_claude_self_turn_hook(ClaudeSelfTurnHook hook);
  void announce_claude_self_turn(const std::string& folder, const std::string& sid);
  void call_exit_hook(const std::string& sid);
  // Drops both hooks and waits for the calls of them under way, so that what they reach may go:
  // the processes (and their readers) outlive the rest of the application. Never from a hook.
  void clear_claude_hooks();

  // Ending.
  void end_kept_claude_tree(KeptClaudeProcess& process);
  void end_kept_claude_alone(std::shared_ptr<KeptClaudeProcess> process);
  void record_claude_leftover_children(std::string_view sid, const std::vector<platform::Pid>& pids);
  void end_kept_claude_process(std::string_view sid);
  // Ends every kept process, the spare too, and keeps no spare from then on (the quit).
  void end_all_claude_processes();
  std::vector<ClaudeChatActivity> claude_chats_with_running_children();

  // The spare: one process started for a chat's next turn after its turn ended, so that the next
  // request finds Claude Code started. `fingerprint` tells what it was started with and the state
  // of the chat's session then. It is ended after `spare_life` unused, when another chat's spare
  // replaces it, when its chat's processes are ended, and at quit.
  void keep_spare(std::shared_ptr<KeptClaudeProcess> process, std::string fingerprint);
  // Whether the spare is the chat's.
  bool has_spare(std::string_view sid);
  // The chat's spare when it was started with `fingerprint` (never an empty one) and still waits
  // untouched (running, nothing written); a spare of the chat that doesn't fit is ended. Another
  // chat's stays.
  std::shared_ptr<KeptClaudeProcess> take_spare(std::string_view sid, std::string_view fingerprint);
  // Ends the spare, whichever chat's it is (before its program is updated).
  void end_spare();
  // 10 minutes unless set (by tests).
  void set_spare_life(std::chrono::milliseconds life);

  platform::ChildRegistry& children() { return m_children; }

 private:
  struct ReaderParts;
  void output_reader(ReaderParts parts);
  // A hook call: counted while it runs, so that clear_claude_hooks can wait for it.
  template <typename Hook, typename... Args>
  void call_hook(Hook ClaudeProcesses::*slot, const Args&... args);
  // False, with a line logged, when the system would not start another thread.
  [[nodiscard]] bool start_thread(std::string name, std::function<void()> body);

  platform::ChildRegistry& m_children;
  base::Clock& m_clock;
  base::Logger& m_log;
  platform::TurnRegistry* m_turns = nullptr;
  std::atomic<std::uint64_t> m_next_serial{1};

  mutable std::mutex m_pool_mutex;
  std::map<std::string, std::shared_ptr<KeptClaudeProcess>, std::less<>> m_pool;
  mutable std::mutex m_ended_mutex;
  std::set<std::string, std::less<>> m_ended;
  mutable std::mutex m_leftover_mutex;
  std::map<std::string, std::vector<platform::Pid>, std::less<>> m_leftovers;

  std::mutex m_hooks_mutex;
  std::condition_variable m_hooks_idle;
  std::size_t m_hook_calls = 0;
  ClaudeExitHook m_exit_hook;
  ClaudeSelfTurnHook m_self_turn_hook;

  struct Spare {
    std::shared_ptr<KeptClaudeProcess> process;
    std::string fingerprint;
    base::MonoTime ends_at;
  };
  // The spare taken out when it is the chat's (any chat's for an empty `sid`).
  std::shared_ptr<KeptClaudeProcess> take_spare_of(std::string_view sid);
  // Ends a spare that is of no more use on a thread of the table's: Claude Code takes tens of
  // milliseconds to go once killed (a large program's memory let go), and neither the turn whose
  // end started another chat's spare nor the turn that found its own unfit waits for that. Ended
  // here when no thread starts.
  void end_spare_beside(std::shared_ptr<KeptClaudeProcess> spare);
  // Ends the spare and keeps none from then on.
  void close_spares();
  // Ends the spare once its life is over; runs while there is a spare.
  void spare_watch();
  std::mutex m_spare_mutex;
  std::optional<Spare> m_spare;
  bool m_spares_closed = false;
  bool m_spare_watch_running = false;
  base::Channel<int> m_spare_wake;
  std::chrono::milliseconds m_spare_life{std::chrono::minutes(10)};

  // Raised as the table goes: the waits for processes to exit end.
  platform::WakeSignal m_closing;
  // The readers of the processes' output and error output, the waits for their exits, and the
  // spare's watch; each ended one is joined when the next starts, the rest as the table goes.
  base::WorkerThreads m_threads;
};

}  // namespace lumo::harness
