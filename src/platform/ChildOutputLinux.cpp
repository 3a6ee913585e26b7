#include "platform/ChildOutput.h"

#include "platform/PipeLines.h"

#include <algorithm>
#include <cerrno>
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

}  // namespace lumo::platform
