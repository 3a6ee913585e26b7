#include "platform/ChildOutput.h"

#include "base/Text.h"

#include <cerrno>
#include <unistd.h>

namespace lumo::platform {

namespace {

constexpr std::size_t kBuffer = 8 * 1024;

// One read; 0 at the end, -1 on an error (EINTR is retried).
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::string line_text(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return base::to_valid_utf8(line);
}

}  // namespace

void forward_child_lines(File pipe, const std::shared_ptr<LineChannel>& lines) {
  std::string pending;
  char buffer[kBuffer];
  bool open = true;
  while (open) {
    const ssize_t n = read_some(pipe.fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      if (!lines->send(line_text(std::string_view(pending).substr(start, end - start)))) {
        open = false;
        break;
      }
      start = end + 1;
    }
    pending.erase(0, start);
  }
  // A closed queue: its reader has stopped.
  if (open && !pending.empty()) (void)lines->send(line_text(pending));
  (void)pipe.close("the child's output");  // a read-only pipe has nothing to flush
  lines->close();
}

std::string read_child_output(File pipe) {
  std::string data;
  char buffer[kBuffer];
  while (true) {
    const ssize_t n = read_some(pipe.fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  (void)pipe.close("the child's output");  // a read-only pipe has nothing to flush
  return data;
}

}  // namespace lumo::platform
