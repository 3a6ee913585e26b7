#include "platform/ChildOutput.h"

#include "base/Thread.h"
#include "platform/PipeLines.h"
#include "platform/WakeSignal.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace lumo::platform {

void forward_child_lines(File pipe, const std::shared_ptr<LineChannel>& lines, base::Logger& log) {
  // A closed queue stops the reading: its reader has stopped. How the reading ended needs no
  // word: the channel's close tells the receiver all it needs.
  read_pipe_lines(
      pipe.fd(), [&lines](std::string line) { return lines->send(std::move(line)); }, LineCap{}, log);
  (void)pipe.close("the child's output");  // a read-only pipe has nothing to flush
  lines->close();
}

std::string read_child_output(File pipe, std::size_t max_bytes) {
  std::string data;
  char buffer[8 * 1024];
  while (true) {
    const ssize_t n = ::read(pipe.fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = max_bytes - std::min(max_bytes, data.size());
    data.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  (void)pipe.close("the child's output");  // a read-only pipe has nothing to flush
  return data;
}

namespace {

// Reads `fd` to its end, keeping its first `max_bytes` bytes; stops as soon as `wake_fd` is
// readable (nullopt then).
std::optional<std::string> read_until_woken(int fd, int wake_fd, std::size_t max_bytes) {
  std::string data;
  std::array<char, 8 * 1024> buffer;
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return std::nullopt;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    const std::size_t room = max_bytes - std::min(max_bytes, data.size());
    data.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
  }
  return data;
}

}  // namespace

struct OutputReader::State {
  WakeSignal wake;
  std::thread thread;

  // A new state with its wake descriptor, or the error that kept it from one.
  static Result<std::unique_ptr<State>> make() {
    auto state = std::make_unique<State>();
    if (state->wake.fd() < 0) return Error(fmt::format("eventfd failed: {}", std::strerror(errno)));
    return state;
  }

  static Result<OutputReader> start(std::unique_ptr<State> state, std::string name, std::function<void()> body,
                                    base::Logger& log) {
    try {
      state->thread = base::spawn_named(std::move(name), std::move(body), log);
    } catch (const std::system_error& error) {
      return Error(fmt::format("no thread for the reading: {}", error.what()));
    }
    return OutputReader(std::move(state));
  }
};

OutputReader::OutputReader() = default;
OutputReader::OutputReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
OutputReader::OutputReader(OutputReader&&) noexcept = default;

OutputReader& OutputReader::operator=(OutputReader&& other) noexcept {
  if (this != &other) {
    stop();
    m_state = std::move(other.m_state);
  }
  return *this;
}

OutputReader::~OutputReader() {
  stop();
}

void OutputReader::stop() {
  if (!m_state) return;
  m_state->wake.raise();
  if (m_state->thread.joinable()) m_state->thread.join();
  m_state.reset();
}

Result<OutputReader> OutputReader::forward_lines(std::string name, File pipe, std::shared_ptr<LineChannel> lines,
                                                 base::Logger& log) {
  auto state = TRY(State::make());
  const int wake = state->wake.fd();
  auto shared_pipe = std::make_shared<File>(std::move(pipe));
  return State::start(
      std::move(state), std::move(name),
      [wake, shared_pipe, lines = std::move(lines), &log] {
        // A closed queue stops the reading: its reader has stopped.
        read_pipe_lines(
            shared_pipe->fd(), [&lines](std::string line) { return lines->send(std::move(line)); }, LineCap{}, log,
            wake);
        (void)shared_pipe->close("the child's output");  // a read-only pipe has nothing to flush
        lines->close();
      },
      log);
}

Result<OutputReader> OutputReader::read_whole(std::string name, File pipe,
                                              std::shared_ptr<base::Channel<std::string>> output, base::Logger& log) {
  auto state = TRY(State::make());
  const int wake = state->wake.fd();
  auto shared_pipe = std::make_shared<File>(std::move(pipe));
  return State::start(
      std::move(state), std::move(name),
      [wake, shared_pipe, output = std::move(output)] {
        std::optional<std::string> read = read_until_woken(shared_pipe->fd(), wake, kMaxChildOutput);
        (void)shared_pipe->close("the child's output");  // a read-only pipe has nothing to flush
        // A closed queue: its reader has stopped.
        if (read) (void)output->try_send(std::move(*read));
        output->close();
      },
      log);
}

}  // namespace lumo::platform
