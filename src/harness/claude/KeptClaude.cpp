/*
 * Runs Claude child processes and carries their output to the turns that read it. One thread per
 * process sends batches of lines into a channel and another gathers the error output, while a turn
 * takes lines one at a time through the process record. Between turns a process can be parked in a
 * pool keyed by chat; the idle flag, shared by record and reader, tells which side must react when
 * output arrives or ends. Parking sets that flag, taking the process back clears it. Hooks report
 * a turn the parked process starts by itself and the end of a parked process, and they run with no
 * table lock held.
 */
#include "harness/claude/KeptClaude.h"

#include "base/JsonSkim.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/ChildRegistry.h"
#include "platform/PipeStreams.h"
#include "platform/ProcessHandle.h"
#include "platform/TurnRegistry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace lumo::harness {

// How long the output reader of a parked process waits for it to exit once its output ended.
constexpr std::chrono::seconds kParkedExitWait{5};

// The pid and the input pipe are read from the child before m_child takes it over. Members are
// initialised in their declaration order, so m_child has to stay declared after both.
KeptClaudeProcess::KeptClaudeProcess(std::string sid_, std::string folder_, ClaudeStartShape shape_,
                                     platform::ChildProcess child, std::uint64_t serial_,
                                     std::optional<std::string> model, std::string permission_mode)
    : sid(std::move(sid_)),
      folder(std::move(folder_)),
      shape(std::move(shape_)),
      serial(serial_),
      pid(child.pid()),
      stdin_pipe(std::make_shared<ClaudeStdin>(std::move(child.stdin_pipe()))),
      stderr_text(std::make_shared<ClaudeStderr>()),
      idle(std::make_shared<std::atomic<bool>>(false)),
      self_turn_announced(std::make_shared<std::atomic<bool>>(false)),
      lines(std::make_shared<base::Channel<ClaudeLines>>()),
      exited(std::make_shared<platform::WakeSignal>()),
      m_child(std::move(child)),
      m_model(std::move(model)),
      m_permission_mode(std::move(permission_mode)) {}

// Closing the channel makes the output reader's next send fail, which ends its loop. The reader
// holds the channel but not this record, so a running reader never keeps the record alive.
KeptClaudeProcess::~KeptClaudeProcess() {
  lines->close();
}

// Needs m_pending_mutex held. Empty when nothing is queued; the end marker comes out as a line
// with no text and end set. m_pending_at is the read position in the front batch only, so it
// returns to 0 with each batch removed.
std::optional<ClaudeLine> KeptClaudeProcess::take_pending_locked() {
  while (!m_pending.empty()) {
    const ClaudeLines& front = m_pending.front();
    if (front.end) {
      m_pending.pop_front();
      m_pending_at = 0;
      return ClaudeLine{{}, true};
    }
    // The batch stays until the next call, so the line's view stays good for the caller.
    if (m_pending_at < front.text.size()) return ClaudeLine{front.line_at(m_pending_at), false};
    // Reached on the call after the batch's last line was handed out, when the caller is done with
    // that line's view.
    m_pending.pop_front();
    m_pending_at = 0;
  }
  return std::nullopt;
}

// Serves queued lines first, then blocks for a batch. The wait is outside m_pending_mutex, so
// has_pending_init_line can look at the queue meanwhile. Empty once the channel is closed and
// drained.
std::optional<ClaudeLine> KeptClaudeProcess::next_line() {
  {
    std::lock_guard guard(m_pending_mutex);
    if (std::optional<ClaudeLine> line = take_pending_locked()) return line;
  }
  std::optional<ClaudeLines> batch = lines->recv();
  if (!batch) return std::nullopt;
  std::lock_guard guard(m_pending_mutex);
  m_pending.push_back(std::move(*batch));
  return take_pending_locked();
}

// Looks ahead without consuming: batches waiting in the channel move to m_pending, where next_line
// still finds them.
bool KeptClaudeProcess::has_pending_init_line() {
  std::deque<ClaudeLines> waiting = lines->try_recv_all();
  std::lock_guard guard(m_pending_mutex);
  for (ClaudeLines& batch : waiting) m_pending.push_back(std::move(batch));
  // Lines already handed out don't count. With m_pending_at at 300, the front batch is searched
  // from 300 and the later ones from 0.
  for (std::size_t i = 0; i < m_pending.size(); ++i)
    if (!m_pending[i].end && has_claude_init_line(m_pending[i].text, i == 0 ? m_pending_at : 0)) return true;
  return false;
}

// True only when the status check succeeds and reports no exit status. A failed check counts as
// not alive, and so does a child already given away by take_child.
bool KeptClaudeProcess::alive() {
  std::lock_guard guard(m_child_mutex);
  if (!m_child) return false;
  auto status = m_child->try_wait();
  return status && !status->has_value();
}

// Hands the child over once: a second call gets nothing.
std::optional<platform::ChildProcess> KeptClaudeProcess::take_child() {
  std::lock_guard guard(m_child_mutex);
  return std::exchange(m_child, std::nullopt);
}

std::vector<BackgroundTask> KeptClaudeProcess::background_tasks() const {
  std::lock_guard guard(m_tasks_mutex);
  return m_tasks;
}

bool KeptClaudeProcess::has_background_tasks() const {
  std::lock_guard guard(m_tasks_mutex);
  return !m_tasks.empty();
}

// Replaces the whole list. An empty one matters at the turn's final result: read_turn then closes
// the input instead of parking the process.
void KeptClaudeProcess::set_background_tasks(std::vector<BackgroundTask> tasks) {
  std::lock_guard guard(m_tasks_mutex);
  m_tasks = std::move(tasks);
}

// Returns a copy, as another thread may set the value. The model and the permission mode share one
// mutex.
std::optional<std::string> KeptClaudeProcess::model() const {
  std::lock_guard guard(m_model_mutex);
  return m_model;
}

void KeptClaudeProcess::set_model(std::optional<std::string> model) {
  std::lock_guard guard(m_model_mutex);
  m_model = std::move(model);
}

std::string KeptClaudeProcess::permission_mode() const {
  std::lock_guard guard(m_model_mutex);
  return m_permission_mode;
}

void KeptClaudeProcess::set_permission_mode(std::string mode) {
  std::lock_guard guard(m_model_mutex);
  m_permission_mode = std::move(mode);
}

// Blocks until the error output has been read to its end, so it belongs after the process has
// ended or is about to. The flag is also set when no error reader could start, or this would wait
// forever.
std::string KeptClaudeProcess::join_stderr() {
  std::unique_lock lock(stderr_text->mutex);
  stderr_text->read_signal.wait(lock, [this] { return stderr_text->read; });
  return stderr_text->text;
}

// ---------------------------------------------------------------------------------------------

struct ClaudeProcesses::ReaderParts {
  platform::File out;
  std::shared_ptr<base::Channel<ClaudeLines>> lines;
  std::string sid;
  std::string folder;
  // Tells this process from a later one parked under the same sid.
  std::uint64_t serial = 0;
  platform::Pid pid = 0;
  std::shared_ptr<std::atomic<bool>> idle;
  std::shared_ptr<std::atomic<bool>> announced;
  std::shared_ptr<platform::WakeSignal> exited;
};

ClaudeProcesses::ClaudeProcesses(platform::ChildRegistry& children, base::Clock& clock, base::Logger& log)
    : m_children(children), m_clock(clock), m_log(log) {}

// The order matters. The pool is emptied under its lock but its processes are ended outside it,
// since a reader may need that lock to finish. Clearing idle keeps readers that haven't tested it
// yet from treating this as a parked process's own exit. Dropping the records closes their
// channels, m_closing releases the exit watchers, and only then can the join return; the threads
// use this object's members until then.
ClaudeProcesses::~ClaudeProcesses() {
  close_spares();
  std::map<std::string, std::shared_ptr<KeptClaudeProcess>, std::less<>> pool;
  {
    std::lock_guard guard(m_pool_mutex);
    pool.swap(m_pool);
  }
  for (auto& [sid, process] : pool) {
    process->idle->store(false);
    end_kept_claude_tree(*process);
  }
  pool.clear();
  m_closing.raise();
  m_threads.join_all();
}

bool ClaudeProcesses::start_thread(std::string name, std::function<void()> body) {
  return m_threads.start(std::move(name), std::move(body), m_log);
}

std::shared_ptr<KeptClaudeProcess> ClaudeProcesses::new_kept_claude_process(
    std::string sid, std::string folder, platform::ChildProcess child, ClaudeStartShape shape,
    std::optional<std::string> model, std::string permission_mode) {
  // Both pipes are taken out before the child moves into the record; each then belongs to its
  // reader thread.
  platform::File out = std::move(child.stdout_pipe());
  platform::File err = std::move(child.stderr_pipe());
  // The child once more, for the wait for its exit: taken while it can't have been collected yet.
  // The wait is on its process descriptor, which names it whatever becomes of its pid, so this
  // copy doesn't hold the child: the ended child is collected as soon as its turn lets go of it.
  std::optional<platform::ProcessHandle> watched = child.handle().duplicate();
  if (watched) watched->release_hold();
  auto process = std::make_shared<KeptClaudeProcess>(std::move(sid), std::move(folder), std::move(shape),
                                                     std::move(child), m_next_serial.fetch_add(1),
                                                     std::move(model), std::move(permission_mode));
  // The error reader is the table's, like the output reader: it ends with the process's error
  // output, and the table waits for it as it goes, after ending the processes it still keeps.
  const bool reading_errors =
      err.is_open() &&
      start_thread("claude-stderr", [err = std::make_shared<platform::File>(std::move(err)),
                                     buffer = process->stderr_text, exited = process->exited]() mutable {
        // Gathered locally and published in one step with the read flag, so join_stderr sees
        // either nothing yet or the whole text.
        std::string collected;
        std::array<char, 8192> chunk;
        while (true) {
          auto got = platform::read_pipe_to_empty(*err, chunk, *exited);
          if (!got || *got == 0) break;
          collected.append(chunk.data(), *got);
        }
        *err = platform::File();
        {
          std::lock_guard guard(buffer->mutex);
          buffer->text += collected;
          buffer->read = true;
        }
        buffer->read_signal.notify_all();
      });
  if (!reading_errors) {
    std::lock_guard guard(process->stderr_text->mutex);
    process->stderr_text->read = true;
  }
  // A program the process started (a server put in the background) may keep its output and error
  // output open after it exits: the readers stop there, or the turn would wait for that program.
  // Where the system gives no descriptor to wait on, they read to the pipes' end.
  if (watched) {
    // Without the thread (logged) too.
    (void)start_thread("claude-exit",
                       [this, watched = std::make_shared<platform::ProcessHandle>(std::move(*watched)),
                        exited = process->exited] {
                         // False when m_closing ended the wait instead of the process; the readers
                         // are then not told of an exit.
                         if (watched->wait_ended(m_closing)) exited->raise();
                       });
  }
  bool reading = false;
  if (out.is_open()) {
    ReaderParts parts{std::move(out),  process->lines, process->sid,  process->folder,
                      process->serial, process->pid,   process->idle, process->self_turn_announced,
                      process->exited};
    // std::function needs a copyable callable, so the parts, which own a file, travel in a
    // shared_ptr.
    reading = start_thread("claude-stdout", [this, parts = std::make_shared<ReaderParts>(std::move(parts))]() mutable {
      output_reader(std::move(*parts));
    });
  }
  // Without a reader nobody would send the end marker, and next_line would block forever.
  if (!reading) {
    process->lines->send(ClaudeLines{{}, true});
    process->lines->close();
  }
  return process;
}

void ClaudeProcesses::output_reader(ReaderParts parts) {
  const bool whole = read_claude_lines(
      parts.out,
      [&](ClaudeLines batch) {
        // Looked at before the send, which moves the text away.
        const bool init = has_claude_init_line(batch.text);
        if (!parts.lines->send(std::move(batch))) return false;
        // The exchange allows one announcement per parking: the first init line finds false and
        // announces, a second finds true and stays quiet until park resets the flag.
        if (init && parts.idle->load() && !parts.announced->exchange(true))
          announce_claude_self_turn(parts.folder, parts.sid);
        return true;
      },
      m_log, kMaxClaudeLine, parts.exited.get());
  parts.out = platform::File();
  if (!whole) return;  // the record has gone: nobody takes lines any more
  parts.lines->send(ClaudeLines{{}, true});
  // A process that isn't idle belongs to a turn, which learns of the end from the marker just
  // sent.
  if (!parts.idle->load()) return;
  std::shared_ptr<KeptClaudeProcess> parked = forget_kept_claude_if_same(parts.sid, parts.serial);
  // The output ends as the process exits: once it has, a group with nothing else running is let
  // go, so that the ended process is collected now and not left a zombie until the next start.
  std::optional<platform::ChildProcess> child = parked ? parked->take_child() : std::nullopt;
  // Waits at most kParkedExitWait. If the process still runs, that is logged and the clean-up goes
  // on.
  if (child && !child->wait_until(m_clock.mono_now() + kParkedExitWait, m_clock))
    m_log.line(fmt::format("[lumo] claude: {}'s parked process closed its output but still runs", parts.sid));
  // Looked up before the group is forgotten below. The list holds the process's own pid or
  // nothing.
  std::vector<platform::Pid> leftovers;
  if (m_children.find_child_group(parts.pid)) leftovers.push_back(parts.pid);
  record_claude_leftover_children(parts.sid, leftovers);
  m_children.forget_ended_child_group(parts.pid);
  child.reset();
  parked.reset();
  call_exit_hook(parts.sid);
}

// Moves ownership from the pool to the caller. Idle is cleared under the pool lock, so from here
// on new output is the caller's to handle and isn't announced.
std::shared_ptr<KeptClaudeProcess> ClaudeProcesses::take_kept(std::string_view sid) {
  std::lock_guard guard(m_pool_mutex);
  auto it = m_pool.find(sid);
  if (it == m_pool.end()) return nullptr;
  auto process = std::move(it->second);
  m_pool.erase(it);
  process->idle->store(false);
  return process;
}

// The shared_ptr copied under the lock keeps the process alive while its queue is searched with
// the pool free for others.
bool ClaudeProcesses::claude_self_turn_waiting(std::string_view sid) {
  std::shared_ptr<KeptClaudeProcess> process;
  {
    std::lock_guard guard(m_pool_mutex);
    auto it = m_pool.find(sid);
    if (it == m_pool.end()) return false;
    process = it->second;
  }
  return process->has_pending_init_line();
}

bool ClaudeProcesses::kept_claude_alive(std::string_view sid) {
  std::shared_ptr<KeptClaudeProcess> process;
  {
    std::lock_guard guard(m_pool_mutex);
    auto it = m_pool.find(sid);
    if (it == m_pool.end()) return false;
    process = it->second;
  }
  return process->alive();
}

bool ClaudeProcesses::is_kept_claude_pid(platform::Pid pid) {
  std::lock_guard guard(m_pool_mutex);
  return std::ranges::any_of(m_pool, [&](const auto& entry) { return entry.second->pid == pid; });
}

// Removes the entry only if it is still the same process: when serial 7 ends after serial 8 was
// parked for the chat, 8 stays.
std::shared_ptr<KeptClaudeProcess> ClaudeProcesses::forget_kept_claude_if_same(std::string_view sid,
                                                                               std::uint64_t serial) {
  std::shared_ptr<KeptClaudeProcess> dropped;
  std::lock_guard guard(m_pool_mutex);
  auto it = m_pool.find(sid);
  if (it != m_pool.end() && it->second->serial == serial) {
    dropped = std::move(it->second);
    m_pool.erase(it);
  }
  return dropped;
}

// Hands a process to the pool after a turn, or ends it if its chat is marked as ended. The pool
// lock is taken before m_ended_mutex; code that holds both must keep that order.
void ClaudeProcesses::park(const std::shared_ptr<KeptClaudeProcess>& process) {
  process->self_turn_announced->store(false);
  bool ended = false;
  // Declared outside the locked block, so a process pushed out of the slot is released after the
  // pool lock.
  std::shared_ptr<KeptClaudeProcess> replaced;
  {
    std::lock_guard pool(m_pool_mutex);
    {
      std::lock_guard set(m_ended_mutex);
      ended = m_ended.contains(process->sid);
    }
    if (!ended) {
      process->idle->store(true);
      auto& slot = m_pool[process->sid];
      replaced = std::exchange(slot, process);
    }
  }
  if (ended) {
    m_log.line("[lumo] claude: the chat has gone — its Claude isn't kept, it ends with its servers");
    // Idle was not set on this path, so the output reader leaves without calling the exit hook;
    // the call below does it instead.
    end_kept_claude_tree(*process);
    call_exit_hook(process->sid);
    return;
  }
  // Catches an init line the reader sent before idle became true and so didn't announce. If both
  // notice the same line, the exchange lets only one of them announce it.
  if (process->has_pending_init_line() && !process->self_turn_announced->exchange(true))
    announce_claude_self_turn(process->folder, process->sid);
}

// Removes the chat's ended mark, after which park keeps its processes again.
void ClaudeProcesses::forget_ended(std::string_view sid) {
  std::lock_guard guard(m_ended_mutex);
  if (auto it = m_ended.find(sid); it != m_ended.end()) m_ended.erase(it);
}

// The first hook stays: later calls change nothing until clear_claude_hooks has emptied the slot.
void ClaudeProcesses::set_claude_exit_hook(ClaudeExitHook hook) {
  std::lock_guard guard(m_hooks_mutex);
  if (!m_exit_hook) m_exit_hook = std::move(hook);
}

void ClaudeProcesses::set_claude_self_turn_hook(ClaudeSelfTurnHook hook) {
  std::lock_guard guard(m_hooks_mutex);
  if (!m_self_turn_hook) m_self_turn_hook = std::move(hook);
}

// Copies the hook under the lock and runs it outside, so a hook may itself use code that takes
// m_hooks_mutex. An empty slot means no call.
template <typename Hook, typename... Args>
void ClaudeProcesses::call_hook(Hook ClaudeProcesses::*slot, const Args&... args) {
  Hook hook;
  {
    std::lock_guard guard(m_hooks_mutex);
    if (!(this->*slot)) return;
    hook = this->*slot;
    // Counted under the same lock as the copy: clear_claude_hooks either empties the slot first or
    // sees this call and waits for it.
    ++m_hook_calls;
  }
  // Counted down however the hook ends (an exception ends only the reader's thread).
  struct Done {
    ClaudeProcesses& processes;
    ~Done() {
      std::lock_guard guard(processes.m_hooks_mutex);
      if (--processes.m_hook_calls == 0) processes.m_hooks_idle.notify_all();
    }
  } done{*this};
  hook(args...);
}

void ClaudeProcesses::announce_claude_self_turn(const std::string& folder, const std::string& sid) {
  call_hook(&ClaudeProcesses::m_self_turn_hook, folder, sid);
}

void ClaudeProcesses::call_exit_hook(const std::string& sid) {
  call_hook(&ClaudeProcesses::m_exit_hook, sid);
}

// Once this returns, no hook is running and none starts until one is set again, so what the hooks
// refer to may go. Calling it from inside a hook would wait forever, as that hook's own call keeps
// the count above 0.
void ClaudeProcesses::clear_claude_hooks() {
  std::unique_lock guard(m_hooks_mutex);
  m_exit_hook = nullptr;
  m_self_turn_hook = nullptr;
  m_hooks_idle.wait(guard, [this] { return m_hook_calls == 0; });
}

}  // namespace lumo::harness
