/*
 * Runs an agent's process and turns its pipes and its exit into answered calls and one final end.
 * start spawns the process and three threads: one reads messages and posts them to the runtime,
 * one keeps the tail of standard error, one waits for the exit. A request sits in `pending` until
 * its answer, the connection's end or a failed write takes it out. The reader and the exit watcher
 * settle through flags under `mutex` which of them reports the end, and the first end to arrive
 * stays. close stops the process, wakes and joins the threads, and ends what is still open.
 */
#include "harness/acp/detail/Connection.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/PipeLines.h"
#include "platform/PipeStreams.h"
#include "platform/ProcessTree.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lumo::harness::acp::detail {

namespace {

// How long the reader, at the end of output, waits for news of the exit before it goes on to
// io_ended.
constexpr auto kEndHold = std::chrono::seconds(1);
constexpr auto kExitGrace = std::chrono::seconds(1);
constexpr auto kDrainWait = std::chrono::seconds(1);
constexpr auto kDrainStep = std::chrono::milliseconds(20);
constexpr auto kWriteFailureGrace = std::chrono::seconds(3);

// "exit code: N" (hexadecimal for a code that reads negative as a signed 32-bit number), or the
// signal that ended the process.
std::string exit_status_text(const platform::ExitStatus& status) {
  // The cast keeps the 32 bits: -1 reads "exit code: 0xffffffff", where the signed value would
  // print as "0x-1".
  if (status.code && *status.code < 0) return fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(*status.code));
  return status.describe();
}

// The agent's error output without the terminal's colour and cursor sequences that agents write
// for a terminal (OpenCode's "Error:" in bold red): in the chat's error text they are noise.
std::string without_terminal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) break;
    // After any kind but the two below, just the escape and this character are dropped.
    const char kind = text[++i];
    if (kind == '[') {
      // A control sequence: parameter and intermediate bytes up to its final byte.
      while (i + 1 < text.size() && !(text[i + 1] >= 0x40 && text[i + 1] <= 0x7e))
        ++i;
      // In ESC [ 3 1 m the loop stops in front of the "m"; this step lands on it, and the outer
      // loop goes on behind it. An unfinished sequence runs past the end, which drops the rest.
      ++i;
    } else if (kind == ']') {
      // An operating system command, ended by BEL or by ESC backslash.
      while (i + 1 < text.size() && text[i + 1] != '\a' &&
             !(text[i + 1] == '\x1b' && i + 2 < text.size() && text[i + 2] == '\\'))
        ++i;
      // One step onto BEL, two onto the backslash of ESC backslash; with neither found the index
      // passes the end and the outer loop stops.
      i += i + 1 < text.size() && text[i + 1] == '\a' ? 1 : 2;
    }
  }
  return out;
}

}  // namespace

// Held by the Connection, the three threads and the tasks posted to the runtime, so a task that
// runs late still finds it. That does not keep the handlers, clock, log and runtime alive, which
// are plain references.
struct Connection::State : std::enable_shared_from_this<State> {
  State(Handlers& h, Options o)
      : handlers(h),
        clock(o.clock),
        log(o.log),
        runtime(o.runtime),
        max_message(o.max_message),
        held_until_first_message(std::move(o.held_until_first_message)) {}

  Handlers& handlers;
  base::Clock& clock;
  base::Logger& log;
  base::Runtime& runtime;
  std::size_t max_message;

  std::optional<platform::ChildProcess> child;
  std::optional<platform::ProcessHandle> killer;  // a second hold, to end the child from any thread
  std::unique_ptr<platform::JobObject> job;
  platform::Pid pid = 0;
  platform::File stdin_pipe;
  // Guards `stdin_pipe` apart from `mutex`, so a write that blocks on a full pipe doesn't hold up
  // answers and waits.
  std::mutex write_mutex;
  int wake_fd = -1;
  std::thread reader, drain, waiter;

  // Under `mutex`: the calls waiting for answers, the connection's end and the I/O race's flags.
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::map<std::int64_t, std::shared_ptr<Call>> pending;
  std::atomic<std::int64_t> next_id{0};
  // Outer empty: still serving. Inner empty: ended without an error.
  std::optional<std::optional<AcpError>> ended;
  bool clean_exit = false;
  // Set once the wait for the process returns, whatever the status; `clean_exit` is set later, and
  // only after a successful exit.
  bool exited = false;
  std::optional<std::optional<AcpError>> io_done;
  bool closing = false;
  // What the start holds until the agent's first message or the connection's end.
  std::shared_ptr<const void> held_until_first_message;
  // Set at the agent's first message.
  std::atomic<bool> heard{false};

  std::mutex tail_mutex;
  std::string tail;
  std::atomic<bool> drained{false};

  ~State() {
    // Closed with the last holder gone, so no thread can be polling a descriptor number that has
    // been given out again.
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() {
    // The lock closes the gap between a waiter's check and its sleep: without it a notify could
    // fall in between and be lost.
    std::lock_guard lock(mutex);
    cv.notify_all();
  }

  static void complete(Call& call, Answer answer) {
    // Stored before the flag: the release here and the acquire in done() make sure that a thread
    // which sees the call done also sees its answer.
    call.m_answer = std::move(answer);
    call.m_done.store(true, std::memory_order_release);
  }

  // The connection ends with `result`; every call still waiting gets the end as its answer.
  void finish_now(std::optional<AcpError> result) {
    std::map<std::int64_t, std::shared_ptr<Call>> orphans;
    let_go_of_start();
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      // Set under the same lock that empties `pending`, so a request is either among the orphans
      // or finds `ended` set; none is left waiting.
      ended = result;
      orphans.swap(pending);
    }
    AcpError gone = result ? *result : AcpError::internal("the agent ended the connection before it answered");
    for (auto& [id, call] : orphans) complete(*call, std::unexpected(gone));
    wake();
  }

  // The end takes its place after every message already read, so no answer read before it is lost.
  void finish(std::optional<AcpError> result) {
    runtime.post([self = shared_from_this(), result = std::move(result)]() mutable { self->finish_now(std::move(result)); });
  }

  bool write_line(const Json& message) {
    std::string line = base::compact_json(message);
    line += '\n';
    return write_text(line);
  }

  bool write_text(std::string_view line) {
    // Replies and requests come from different threads; the lock keeps each line whole.
    std::lock_guard lock(write_mutex);
    if (!stdin_pipe.is_open()) return false;
    return platform::write_pipe_all(stdin_pipe, line).has_value();
  }

  void reply(const Json& id, const Answer& answer) {
    (void)write_text(answer_line(id, answer));  // an agent that has closed its input has ended; its reader sees the end
  }

  // Lets go of what the start held, outside the lock: its release may wake other starts.
  void let_go_of_start() {
    std::shared_ptr<const void> held;
    {
      std::lock_guard lock(mutex);
      // The move leaves the member null, so later calls have nothing to release.
      held = std::move(held_until_first_message);
    }
  }

  void dispatch(std::string_view line) {
    heard.store(true);
    let_go_of_start();
    AgentMessage message = read_agent_message(line);
    if (auto* skipped = std::get_if<SkippedMessage>(&message)) {
      log.line(skipped->log_line);
      return;
    }
    if (auto* request = std::get_if<AgentRequest>(&message)) {
      runtime.post([self = shared_from_this(), asked = std::move(*request)]() mutable {
        // Messages still queued when close begins are dropped here and not handed to the handlers.
        if (self->is_closing()) return;
        // A reply the handler keeps for later must not keep the connection's state alive; one that
        // comes after the state has gone does nothing.
        std::weak_ptr<State> weak = self;
        self->handlers.on_request(asked.method, asked.params, [weak, id = std::move(asked.id)](Answer answer) {
          if (auto state = weak.lock()) state->reply(id, answer);
        });
      });
      return;
    }
    if (auto* notification = std::get_if<AgentNotification>(&message)) {
      runtime.post([self = shared_from_this(), told = std::move(*notification)] {
        if (!self->is_closing()) self->handlers.on_notification(told.method, told.params);
      });
      return;
    }
    auto& answered = std::get<AgentAnswer>(message);
    // Answers take the same queue as notifications and requests, which keeps them in the order the
    // agent wrote them.
    runtime.post([self = shared_from_this(), number = answered.id, answer = std::move(answered.answer)]() mutable {
      std::shared_ptr<Call> call;
      {
        std::lock_guard lock(self->mutex);
        auto found = self->pending.find(number);
        if (found != self->pending.end()) {
          call = std::move(found->second);
          // Taken out at the first answer, so a second one with the same id is logged and skipped.
          self->pending.erase(found);
        }
      }
      if (!call) {
        self->log.line(fmt::format("[acp] skipped an answer to no open request (id {})", number));
        return;
      }
      // Run before the call counts as done, so the waiting thread finds what the hook set already
      // in place. An error answer skips the hook.
      if (call->m_on_result && answer) call->m_on_result(*answer);
      complete(*call, std::move(answer));
      self->wake();
    });
  }

  bool is_closing() const {
    std::lock_guard lock(mutex);
    return closing;
  }

  // Reads until the end of output or `wake_fd`; false when woken to stop.
  void read_output(int fd) {
    std::optional<AcpError> failure;
    const platform::LineCap cap{
        max_message, platform::LongLine::Skip,
        fmt::format("[acp] skipped a message from the agent longer than {} bytes", max_message)};
    const platform::LinesRead read = platform::read_pipe_lines(
        fd,
        [this](std::string line) {
          // A blank line doesn't count as the agent's first message and so leaves the start's hold
          // in place.
          if (!base::is_blank(line)) dispatch(line);
          return true;
        },
        cap, log, wake_fd);
    if (read.end == platform::LinesEnd::Woken) return;  // closing
    if (read.end == platform::LinesEnd::Failed)
      failure =
          AcpError::internal(fmt::format("Failed to read the agent's output: {}", std::strerror(read.error)));
    if (!failure) {
      // Hold the end of output back for a moment, so that a crash is reported with its exit.
      std::unique_lock lock(mutex);
      // A failed exit cuts this wait short only through `ended`, once the error posted by
      // watch_exit has arrived; a clean exit does so directly.
      base::MonoTime until = clock.mono_now() + kEndHold;
      while (!clean_exit && !closing && !ended && clock.mono_now() < until) clock.wait_until(cv, lock, until);
    }
    io_ended(std::move(failure));
  }

  // The reader's side of the race. A read error ends the connection at once; a plain end of output
  // first gives the exit kExitGrace to show. An agent that closes its output but lives on is thus
  // ended without an error after about two seconds, one in read_output and one here.
  void io_ended(std::optional<AcpError> result) {
    {
      std::lock_guard lock(mutex);
      io_done = result;
      cv.notify_all();
    }
    if (result) {
      finish(std::move(result));
      return;
    }
    std::unique_lock lock(mutex);
    base::MonoTime until = clock.mono_now() + kExitGrace;
    while (!exited && !closing && clock.mono_now() < until) clock.wait_until(cv, lock, until);
    if (exited) return;  // the exit decides
    lock.unlock();
    finish(std::nullopt);
  }

  void drain_stderr(int fd) {
    char chunk[8192];
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // A wake ends the loop even when there is still output to read.
      if (ready < 0 || fds[1].revents) break;
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      std::lock_guard lock(tail_mutex);
      tail.append(chunk, static_cast<std::size_t>(n));
      // With 65000 bytes kept and 8192 read, the first 7656 of 73192 go and 65536 stay. The cut
      // can split a character, which is why on_exit passes the tail through to_valid_utf8.
      if (tail.size() > kStderrTailBytes) tail.erase(0, tail.size() - kStderrTailBytes);
    }
    // Reached on every way out of the loop, so on_exit doesn't sit out its full wait for a drain
    // that has stopped.
    drained.store(true);
    wake();
  }

  void watch_exit() {
    auto status = child->wait();
    {
      std::lock_guard lock(mutex);
      // Set before on_exit, which can take a second over the error output: io_ended sees it and
      // leaves the end to this thread.
      exited = true;
      cv.notify_all();
    }
    std::optional<AcpError> result = on_exit(status);
    if (result) {
      finish(std::move(result));
      return;
    }
    std::unique_lock lock(mutex);
    // Releases the reader from its hold in read_output, so that it can report `io_done` to the
    // wait below.
    clean_exit = true;
    cv.notify_all();
    base::MonoTime until = clock.mono_now() + kExitGrace;
    while (!io_done && !closing && clock.mono_now() < until) clock.wait_until(cv, lock, until);
    // A read error found by the reader still wins over a clean exit; a reader that hasn't finished
    // in time counts as no error.
    std::optional<AcpError> io = io_done ? *io_done : std::nullopt;
    lock.unlock();
    finish(std::move(io));
  }

  std::optional<AcpError> on_exit(const Result<platform::ExitStatus>& status) {
    if (!status) return AcpError::internal("Failed to wait for process: " + status.error().message());
    // Whatever the agent started goes with it, whatever the exit.
    if (job) platform::terminate_job(*job, clock);
    if (status->success()) return std::nullopt;
    // The exit can be known before the last error output has been read. The wait has a limit
    // because a process the agent started may still hold that pipe open.
    base::MonoTime until = clock.mono_now() + kDrainWait;
    {
      std::unique_lock lock(mutex);
      while (!drained.load() && !closing && clock.mono_now() < until)
        clock.wait_until(cv, lock, std::min(until, clock.mono_now() + kDrainStep));
    }
    std::string text;
    {
      std::lock_guard lock(tail_mutex);
      text = without_terminal_escapes(base::to_valid_utf8(tail));
    }
    std::string out = "Process exited with " + exit_status_text(*status);
    if (!text.empty()) out += ": " + text;
    return AcpError::internal(std::move(out));
  }

  void start(const AgentProcess& process) {
    if (process.resolved.setup_error) {
      // No thread runs yet. A request made before this posted end arrives finds the input not open
      // and waits for the end to answer it.
      finish(AcpError::internal("Failed to start the agent: " + *process.resolved.setup_error));
      return;
    }
    platform::ProcCommand command = platform::build_hidden_command(process.resolved);
    command.args(process.args).envs(process.env);
    command.set_stdin(platform::Stdio::Pipe).set_stdout(platform::Stdio::Pipe).set_stderr(platform::Stdio::Pipe);
    auto started = platform::spawn_in_job_or_fail(command);
    if (started) {
      child.emplace(std::move(started->child));
      job = std::move(started->job);
    } else {
      auto plain = platform::command_spawn(command);
      if (!plain) {
        finish(AcpError::internal(plain.error().message()));
        return;
      }
      log.line("[acp] couldn't put the agent's process tree in a job: what it starts may outlive the turn");
      child.emplace(std::move(*plain));
    }
    pid = child->pid();
    // The waiter thread is blocked on `child`, so ending the process from another thread needs a
    // handle of its own.
    killer = child->handle().duplicate();
    if (!child->stdin_pipe().is_open() || !child->stdout_pipe().is_open() || !child->stderr_pipe().is_open()) {
      const char* which = !child->stdin_pipe().is_open() ? "stdin" : !child->stdout_pipe().is_open() ? "stdout" : "stderr";
      finish(AcpError::internal(fmt::format("Failed to open {}", which)));
      stop_process();
      return;
    }
    // Taken out of `child`, so that writing and closing go through `write_mutex` while the waiter
    // uses `child`.
    stdin_pipe = std::move(child->stdin_pipe());
    // Made before the threads, which read its number without a lock.
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto self = shared_from_this();
    int out_fd = child->stdout_pipe().fd();
    int err_fd = child->stderr_pipe().fd();
    reader = base::spawn_named("lumo-acp-out", [self, out_fd] { self->read_output(out_fd); }, log);
    drain = base::spawn_named("lumo-acp-err", [self, err_fd] { self->drain_stderr(err_fd); }, log);
    waiter = base::spawn_named("lumo-acp-wait", [self] { self->watch_exit(); }, log);
  }

  void stop_process() {
    if (killer) killer->terminate();
    if (job) platform::EndedJobs::process().drop_job_object(*job, clock);
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      // A second call, such as the destructor's after an explicit close, returns at once.
      if (closing) return;
      closing = true;
      cv.notify_all();
    }
    // The order matters: `closing` has cut the timed waits short, the end of the process lets the
    // waiter's wait return, and the write below wakes the two pipe readers. Only then can the
    // joins finish. None of these three threads may call close, as it would join itself.
    stop_process();
    if (wake_fd >= 0) {
      std::uint64_t one = 1;
      ssize_t ignored = ::write(wake_fd, &one, sizeof one);
      (void)ignored;
    }
    for (std::thread* thread : {&reader, &drain, &waiter})
      if (thread->joinable()) thread->join();
    {
      std::lock_guard lock(write_mutex);
      stdin_pipe = platform::File();
    }
    // Called directly and not posted, so open calls are answered by the time close returns, even
    // if the runtime runs nothing more.
    finish_now(std::nullopt);
    // Only after the joins, since on_exit uses `job` on the waiter thread.
    job.reset();
  }
};

std::shared_ptr<Connection> Connection::open(const AgentProcess& process, Handlers& handlers, Options options) {
  // In a shared pointer before start runs, which needs shared_from_this for its threads and its
  // posted end.
  auto state = std::make_shared<State>(handlers, options);
  state->start(process);
  return std::shared_ptr<Connection>(new Connection(std::move(state)));
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  m_state->close();
}

std::shared_ptr<Call> Connection::request(std::string_view method, Json params, ResultHook on_result) {
  State& s = *m_state;
  auto call = std::make_shared<Call>();
  call->m_on_result = std::move(on_result);
  std::int64_t id = s.next_id.fetch_add(1);
  {
    std::lock_guard lock(s.mutex);
    if (s.ended) {
      AcpError gone = *s.ended ? **s.ended : AcpError::internal("the agent ended the connection before it answered");
      State::complete(*call, std::unexpected(std::move(gone)));
      return call;
    }
    // Entered before the message is written, because the answer can be there before write_line
    // returns.
    s.pending.emplace(id, call);
  }
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  if (!s.write_line(message)) {
    // The agent's input is closed, so the connection is ending: its end (an exit with its status
    // and error output) answers the call. Only an agent that lives on without its input gets the
    // write failure itself.
    if (wait([&] { return call->done(); }, s.clock.mono_now() + kWriteFailureGrace)) return call;
    {
      std::lock_guard lock(s.mutex);
      // Whoever takes the entry out of `pending` completes the call, so its answer is never
      // written from two sides.
      if (s.pending.erase(id) == 0) return call;  // answered meanwhile by the end
    }
    State::complete(*call, std::unexpected(AcpError::internal("Failed to write to the agent")));
    s.wake();
  }
  return call;
}

bool Connection::notify(std::string_view method, Json params) {
  // Without an id, which in JSON-RPC marks a message that gets no answer.
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return m_state->write_line(message);
}

bool Connection::wait(const std::function<bool()>& ready, std::optional<base::MonoTime> deadline) {
  State& s = *m_state;
  std::unique_lock lock(s.mutex);
  // Runs with `mutex` held, so `ready` must not call end(), wake() or request(), which lock it
  // again. It is checked before the deadline: a condition that already holds gives true even when
  // the deadline has passed.
  while (!ready()) {
    if (!deadline) {
      s.cv.wait(lock);
      continue;
    }
    if (s.clock.mono_now() >= *deadline) return false;
    s.clock.wait_until(s.cv, lock, *deadline);
  }
  return true;
}

void Connection::wake() {
  m_state->wake();
}

std::optional<std::optional<AcpError>> Connection::end() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->ended;
}

bool Connection::heard_from_agent() const {
  return m_state->heard.load();
}

platform::Pid Connection::pid() const {
  // Needs no lock: it is written in start, before open hands out the connection.
  return m_state->pid;
}

}  // namespace lumo::harness::acp::detail
