#include "platform/Console.h"

#include "platform/WakeSignal.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace lumo::platform {

void ignore_broken_pipe_signal() {
  ::signal(SIGPIPE, SIG_IGN);
}

bool stdin_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

Result<std::size_t> read_stdin(std::span<char> buffer) {
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error::from_errno("read", "standard input", errno);
  }
}

Result<std::size_t> read_stdin(std::span<char> buffer, const WakeSignal& wake) {
  if (wake.fd() < 0) return read_stdin(buffer);
  while (true) {
    pollfd items[2] = {{STDIN_FILENO, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    if (::poll(items, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("poll", "standard input", errno);
    }
    if (items[1].revents) return std::size_t{0};
    if (items[0].revents) return read_stdin(buffer);
  }
}

Result<void> write_std_stream(StdStream stream, std::string_view bytes) {
  int fd = stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("write", stream == StdStream::Out ? "standard output" : "standard error",
                               errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace lumo::platform
