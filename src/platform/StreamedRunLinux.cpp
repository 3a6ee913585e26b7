#include "platform/StreamedRun.h"

#include "base/Channel.h"
#include "base/Text.h"
#include "base/Thread.h"

#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

namespace lumo::platform {

void StreamedRunStop::stop() {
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
  std::lock_guard guard(m_mutex);
  m_wake = std::move(wake);
}

namespace {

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

// A piece of at most `max` bytes that does not cut a UTF-8 sequence (unless one is longer than
// the piece itself could hold).
std::size_t utf8_cut(std::string_view text, std::size_t max) {
  std::size_t cut = max;
  while (cut > 0 && cut > max - 4 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut == 0 ? max : cut;
}

void send_line(RunChannel& channel, OutputStream stream, std::string_view bytes) {
  if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
  channel.send(LineMessage{stream, base::to_valid_utf8(bytes)});
}

// Reads one pipe to its end, or until `wake` becomes readable, sending each line; then one
// PipeEndMessage.
void read_pipe_lines(int fd, int wake, OutputStream stream, RunChannel& channel) {
  std::string pending;
  char buffer[8192];
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      send_line(channel, stream, std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
    while (pending.size() > kMaxStreamedLine) {
      std::size_t cut = utf8_cut(pending, kMaxStreamedLine);
      channel.send(LineMessage{stream, base::to_valid_utf8(std::string_view(pending).substr(0, cut))});
      pending.erase(0, cut);
    }
  }
  if (!pending.empty()) send_line(channel, stream, pending);
  channel.send(PipeEndMessage{});
}

struct EventFd {
  int fd = -1;
  ~EventFd() {
    if (fd >= 0) ::close(fd);
  }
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
  wake.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake.fd < 0) return Error::from_errno("eventfd", "a script's output readers", errno);

  JobChild started = TRY(spawn_in_job_or_fail(piped));
  auto child = std::make_shared<ChildProcess>(std::move(started.child));
  std::unique_ptr<JobObject> job = std::move(started.job);
  base::MonoTime deadline = clock.mono_now() + options.time_limit;

  auto channel = std::make_shared<RunChannel>();
  File out = std::move(child->stdout_pipe());
  File err = std::move(child->stderr_pipe());
  std::vector<std::thread> threads;
  threads.push_back(base::spawn_named(
      "lumo-run-out",
      [channel, fd = out.fd(), wake_fd = wake.fd] {
        read_pipe_lines(fd, wake_fd, OutputStream::Out, *channel);
      },
      log));
  threads.push_back(base::spawn_named(
      "lumo-run-err",
      [channel, fd = err.fd(), wake_fd = wake.fd] {
        read_pipe_lines(fd, wake_fd, OutputStream::Err, *channel);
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
  while (!(exited && pipes_open == 0)) {
    base::MonoTime until = drain_until && *drain_until < deadline ? *drain_until : deadline;
    auto message = channel->recv_until(clock, until);
    if (!message) {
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
      if (pipes_open > 0) drain_until = clock.mono_now() + options.drain;
    } else {
      result.end = StreamedEnd::Stopped;
      break;
    }
  }
  if (stop) stop->set_wake({});

  // What still runs of the job when the command ended cleanly without leaving anything on its
  // pipes is none of the run's business; otherwise the job ends now.
  if (result.end == StreamedEnd::Exited && pipes_open == 0)
    job->set_kill_on_close(false);
  else
    job->terminate();
  job.reset();
  wake.signal();
  for (std::thread& thread : threads)
    thread.join();
  if (result.end == StreamedEnd::Exited && !result.status)
    return Error("waiting for the script's end failed");
  return result;
}

}  // namespace lumo::platform
