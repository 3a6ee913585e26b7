#include "platform/ProcessInfo.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace lumo::platform {

namespace {

struct StatFields {
  char state = 0;
  std::uint64_t ppid = 0;
  std::uint64_t start_time = 0;
};

std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// /proc/<pid>/stat: "pid (comm) state ppid ..." where comm may hold blanks and parentheses, so
// the fields are counted from the last ")". The start time is field 22.
std::optional<StatFields> read_stat(std::uint64_t pid) {
  auto text = read_small_file(fmt::format("/proc/{}/stat", pid));
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(close + 1);
  StatFields fields;
  int field = 2;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ')
      rest.remove_prefix(1);
    auto end = rest.find(' ');
    std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    ++field;
    if (field == 3 && !token.empty()) fields.state = token.front();
    std::uint64_t* target = field == 4 ? &fields.ppid : field == 22 ? &fields.start_time : nullptr;
    if (target && std::from_chars(token.data(), token.data() + token.size(), *target).ec != std::errc())
      return std::nullopt;
    if (field == 22) return fields;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> current_program_path() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(buffer);
}

std::optional<ProcessIdentity> process_identity(std::uint64_t pid) {
  auto stat = read_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  return ProcessIdentity{pid, stat->start_time};
}

std::vector<ProcessIdentity> ancestor_processes() {
  std::vector<ProcessIdentity> chain;
  std::uint64_t pid = static_cast<std::uint64_t>(::getppid());
  // The bound only guards against a cycle in a /proc that changes while it is walked.
  while (pid > 1 && chain.size() < 256) {
    auto stat = read_stat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X') break;
    chain.push_back({pid, stat->start_time});
    pid = stat->ppid;
  }
  return chain;
}

bool process_is_running(const ProcessIdentity& process) {
  return process_identity(process.pid) == process;
}

}  // namespace lumo::platform
