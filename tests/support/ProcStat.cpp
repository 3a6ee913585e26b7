#include "ProcStat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumo::testing {

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // an error (ESRCH once the process went) ends what there is
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // "<pid> (<name>) <state> <parent> ...": the name may hold spaces and parentheses.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  ProcStat stat;
  stat.state = text[close + 2];
  stat.parent = static_cast<pid_t>(std::atoi(text.c_str() + close + 3));
  return stat;
}

bool process_ended(pid_t pid) {
  const std::optional<ProcStat> stat = read_proc_stat(pid);
  return !stat || stat->state == 'Z';
}

}  // namespace lumo::testing
