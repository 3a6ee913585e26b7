#include "platform/PipeLines.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace lumo::platform {

namespace {

// The most one read takes.
constexpr std::size_t kLinesReadSize = 64 * 1024;

}  // namespace

LinesRead read_pipe_lines(int fd, const LineSink& on_line, const LineCap& cap, base::Logger& log,
                          int wake_fd) {
  LineSplitter lines(cap, log);
  std::array<char, kLinesReadSize> buffer;
  LinesRead result;
  while (true) {
    // A poll before each read: a pipe left non-blocking waits here instead of spinning.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result = {LinesEnd::Failed, errno};
      break;
    }
    if (wake_fd >= 0 && fds[1].revents) return {LinesEnd::Woken, 0};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      result = {LinesEnd::Failed, errno};
      break;
    }
    if (n == 0) break;
    if (!lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), on_line))
      return {LinesEnd::Stopped, 0};
  }
  if (!lines.finish(on_line)) return {LinesEnd::Stopped, 0};
  return result;
}

}  // namespace lumo::platform
