/*
 * Runs a command with three helper threads, one for each output pipe and one waiting for the exit,
 * which all report into a single channel. The calling thread alone receives from it, calls the
 * line handler and decides how the run ended. A stop from another thread arrives as one more
 * message in that channel. Teardown then follows a fixed order: the job is released or ended, the
 * readers are woken, and the threads are joined before the descriptors they use are closed.
 */
#include "platform/StreamedRun.h"

#include "base/Channel.h"
#include "base/Thread.h"
#include "platform/PipeLines.h"
#include "platform/ProcessTree.h"
#include "platform/QuitJobs.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace lumo::platform {

void StreamedRunStop::stop() {
  // The callback is copied under the lock but called outside it, so it may take this mutex itself
  // without deadlocking. The stopped flag is never reset, so a stopped object also keeps later
  // runs from starting.
  std::function<void()> wake;
  {
    std::lock_guard guard(m_mutex);
    m_stopped = true;
    wake = m_wake;
  }
  if (wake) wake();
}

bool StreamedRunStop::stopped() const {
  std::lock_guard guard(m_mutex);
  return m_stopped;
}

void StreamedRunStop::set_wake(std::function<void()> wake) {
  std::function<void()> now;
  {
    std::lock_guard guard(m_mutex);
    m_wake = std::move(wake);
    // A stop that came while the run was starting, after its first look and before this.
    if (m_stopped) now = m_wake;
  }
  if (now) now();
}

namespace {

// What the helper threads and a stop send to the calling thread; each reader sends its
// PipeEndMessage after its last line.
struct LineMessage {
  OutputStream stream;
  std::string text;
};
struct PipeEndMessage {};
struct ExitedMessage {
  std::optional<ExitStatus> status;  // nullopt: waiting for it failed
};
struct StopMessage {};
using RunMessage = std::variant<LineMessage, PipeEndMessage, ExitedMessage, StopMessage>;
using RunChannel = base::Channel<RunMessage>;

// Reads one pipe to its end, or until `wake` becomes readable, sending each line; then one
// PipeEndMessage.
void send_pipe_lines(int fd, int wake, OutputStream stream, RunChannel& channel, base::Logger& log) {
  const LineCap cap{kMaxStreamedLine, LongLine::Cut, {}};
  read_pipe_lines(
      fd,
      [&](std::string line) {
        channel.send(LineMessage{stream, std::move(line)});
        return true;
      },
      cap, log, wake);
  channel.send(PipeEndMessage{});
}

struct EventFd {
  int fd = -1;
  ~EventFd() {
    if (fd >= 0) ::close(fd);
  }
  // Makes the descriptor readable. One write serves both readers, provided neither reads the
  // counter back to zero.
  void signal() const {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
  }
};

}  // namespace

Result<StreamedRunResult> run_streamed(const ProcCommand& command, const LineHandler& on_line,
                                       const StreamedRunOptions& options, base::Clock& clock,
                                       base::Logger& log, StreamedRunStop* stop) {
  if (stop && stop->stopped()) return StreamedRunResult{StreamedEnd::Stopped, std::nullopt};

  ProcCommand piped = command;
  piped.set_stdin(Stdio::Null).set_stdout(Stdio::Pipe).set_stderr(Stdio::Pipe);
  EventFd wake;
  // Created before the command is started, so a failure here leaves no process behind.
  wake.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake.fd < 0) return Error::from_errno("eventfd", "a script's output readers", errno);

  // Comes before the spawn, so a refusal returns its error with nothing started.
  if (options.quit_jobs) TRY(options.quit_jobs->admit_start());
  JobChild started = TRY(spawn_in_job_or_fail(piped));
  auto child = std::make_shared<ChildProcess>(std::move(started.child));
  std::unique_ptr<JobObject> job = std::move(started.job);
  std::uint64_t listed = 0;
  if (options.quit_jobs)
    if (const std::optional<GroupLeader> leader = job->spec().group_leader)
      listed = options.quit_jobs->add(*leader);
  base::MonoTime deadline = clock.mono_now() + options.time_limit;

  // Shared, because a stop() that copied the wake callback just before it was cleared may still
  // send after this function has returned.
  auto channel = std::make_shared<RunChannel>();
  // The readers get bare descriptor numbers, so these owners must stay in scope until the threads
  // are joined.
  File out = std::move(child->stdout_pipe());
  File err = std::move(child->stderr_pipe());
  std::vector<std::thread> threads;
  threads.push_back(base::spawn_named(
      "lumo-run-out",
      [channel, fd = out.fd(), wake_fd = wake.fd, &log] {
        send_pipe_lines(fd, wake_fd, OutputStream::Out, *channel, log);
      },
      log));
  threads.push_back(base::spawn_named(
      "lumo-run-err",
      [channel, fd = err.fd(), wake_fd = wake.fd, &log] {
        send_pipe_lines(fd, wake_fd, OutputStream::Err, *channel, log);
      },
      log));
  threads.push_back(base::spawn_named(
      "lumo-run-wait",
      [channel, child] {
        auto status = child->wait();
        channel->send(ExitedMessage{status ? std::optional<ExitStatus>(*status) : std::nullopt});
      },
      log));
  if (stop) stop->set_wake([channel] { channel->send(StopMessage{}); });

  StreamedRunResult result;
  int pipes_open = 2;
  bool exited = false;
  std::optional<base::MonoTime> drain_until;
  // The exit and the two pipe ends can arrive in any order; the loop ends early only once all
  // three are in.
  while (!(exited && pipes_open == 0)) {
    // The drain never extends the time limit: with a limit of 30 minutes and a drain of 2 seconds,
    // a command that exits 1 second before the limit is drained for 1 second.
    base::MonoTime until = drain_until && *drain_until < deadline ? *drain_until : deadline;
    auto message = channel->recv_until(clock, until);
    if (!message) {
      // Running out of time after the exit still counts as Exited, and the status is kept.
      if (!exited) result.end = StreamedEnd::TimedOut;
      break;  // out of time, or the drain is over
    }
    if (auto* line = std::get_if<LineMessage>(&*message)) {
      on_line(line->stream, std::move(line->text));
    } else if (std::holds_alternative<PipeEndMessage>(*message)) {
      --pipes_open;
    } else if (auto* end = std::get_if<ExitedMessage>(&*message)) {
      exited = true;
      result.status = end->status;
      // Set once, at the exit, so lines that keep arriving do not prolong the drain.
      if (pipes_open > 0) drain_until = clock.mono_now() + options.drain;
    } else {
      result.end = StreamedEnd::Stopped;
      break;
    }
  }
  if (stop) stop->set_wake({});
  if (options.quit_jobs) options.quit_jobs->remove(listed);

  // What still runs of the job when the command ended cleanly without leaving anything on its
  // pipes is none of the run's business; otherwise the job ends now.
  if (result.end == StreamedEnd::Exited && pipes_open == 0)
    job->set_kill_on_close(false);
  else
    job->terminate();
  // Has to follow the choice above: with kill-on-close switched off, dropping the job leaves its
  // remaining processes running.
  job.reset();
  // Frees a reader whose pipe is still held open by some process; without it the join below could
  // block.
  wake.signal();
  for (std::thread& thread : threads)
    thread.join();
  // Reported only now, after the teardown, so the lines have already been handed on and no thread
  // is left.
  if (result.end == StreamedEnd::Exited && !result.status)
    return Error("waiting for the script's end failed");
  return result;
}

}  // namespace lumo::platform
