#include "platform/PipeStreams.h"

#include "platform/WakeSignal.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace lumo::platform {

Result<std::size_t> read_pipe(File& pipe, std::span<char> buffer) {
  while (true) {
    ssize_t n = ::read(pipe.fd(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error::from_errno("read", "pipe", errno);
  }
}

namespace {

// A read that also ends with 0 on `signal`. With `drain_first` what the pipe holds is read before
// the signal counts, so nothing written before it is lost.
Result<std::size_t> read_pipe_or_signal(File& pipe, std::span<char> buffer, const WakeSignal& signal,
                                        bool drain_first) {
  // Without a signal descriptor the read blocks as the plain one does; a closed pipe fails at once.
  if (signal.fd() < 0 || pipe.fd() < 0) return read_pipe(pipe, buffer);
  while (true) {
    pollfd items[2] = {{pipe.fd(), POLLIN, 0}, {signal.fd(), POLLIN, 0}};
    if (::poll(items, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("poll", "pipe", errno);
    }
    // Readable, at its end, or failed: the read tells which.
    if (drain_first && items[0].revents) return read_pipe(pipe, buffer);
    if (items[1].revents) return std::size_t{0};
    if (items[0].revents) return read_pipe(pipe, buffer);
  }
}

}  // namespace

Result<std::size_t> read_pipe(File& pipe, std::span<char> buffer, const WakeSignal& wake) {
  return read_pipe_or_signal(pipe, buffer, wake, false);
}

Result<std::size_t> read_pipe_to_empty(File& pipe, std::span<char> buffer, const WakeSignal& ended) {
  return read_pipe_or_signal(pipe, buffer, ended, true);
}

Result<void> write_pipe_all(File& pipe, std::string_view bytes) {
  // SIGPIPE is held back on this thread while it writes; one raised by a gone reader is taken
  // off again before the mask is put back.
  sigset_t pipe_signal, old;
  ::sigemptyset(&pipe_signal);
  ::sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  int failure = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(pipe.fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (failure == EPIPE) {
    timespec now{};
    while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (failure) return Error::from_errno("write", "pipe", failure);
  return {};
}

}  // namespace lumo::platform
