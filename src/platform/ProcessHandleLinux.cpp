#include "platform/ProcessHandle.h"

#include "platform/detail/OwnChildren.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/pidfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace lumo::platform {

namespace {

// Reads a small /proc file in one go; false when it can't be opened or read.
bool read_small(const char* path, char* buffer, std::size_t size, std::size_t& length) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t total = 0;
  while (total < size) {
    ssize_t n = ::read(fd, buffer + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  length = total;
  return total > 0;
}

template <class T>
bool parse_number(std::string_view& rest, T& out) {
  while (!rest.empty() && rest.front() == ' ')
    rest.remove_prefix(1);
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
  if (ec != std::errc()) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return true;
}

void skip_field(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ')
    rest.remove_prefix(1);
  while (!rest.empty() && rest.front() != ' ')
    rest.remove_prefix(1);
}

// "/proc/<pid>/stat": "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
// cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime ...". The program
// name may hold spaces and parentheses, so the fields are counted from the last ')'.
std::optional<ProcessEntry> parse_stat(Pid pid, std::string_view text) {
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  std::string_view rest = text.substr(close + 2);
  ProcessEntry entry;
  entry.pid = pid;
  entry.state = rest.front();
  rest.remove_prefix(1);
  if (!parse_number(rest, entry.parent) || !parse_number(rest, entry.group) ||
      !parse_number(rest, entry.session))
    return std::nullopt;
  // tty, tpgid, flags, minflt, cminflt, majflt, cmajflt, utime, stime, cutime, cstime, priority,
  // nice, threads, itrealvalue: 15 fields before the start time.
  for (int i = 0; i < 15; ++i)
    skip_field(rest);
  if (!parse_number(rest, entry.start)) return std::nullopt;
  return entry;
}

std::optional<ProcessEntry> read_entry_at(const char* stat_path, Pid pid) {
  char buffer[1024];
  std::size_t length = 0;
  if (!read_small(stat_path, buffer, sizeof buffer, length)) return std::nullopt;
  return parse_stat(pid, std::string_view(buffer, length));
}

// A pidfd is made close-on-exec by the kernel.
int open_pidfd(Pid pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

std::vector<ProcessEntry> process_snapshot() {
  std::vector<ProcessEntry> entries;
  DIR* dir = ::opendir("/proc");
  if (!dir) return entries;
  char path[64];
  while (dirent* item = ::readdir(dir)) {
    Pid pid = 0;
    std::string_view name(item->d_name);
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    if (auto entry = read_entry_at(path, pid)) entries.push_back(*entry);
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return entries;
}

std::optional<ProcessEntry> read_process_entry(Pid pid) {
  if (pid <= 0) return std::nullopt;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  return read_entry_at(path, pid);
}

std::optional<StartTime> process_start_time(Pid pid) {
  auto entry = read_process_entry(pid);
  if (!entry || !entry->running()) return std::nullopt;
  return entry->start;
}

Pid current_pid() {
  return static_cast<Pid>(::getpid());
}

std::optional<ProcessHandle> ProcessHandle::open(Pid pid) {
  if (pid <= 0) return std::nullopt;
  // The pidfd is taken first and the start time read after it: the row then belongs to the very
  // process the pidfd holds, unless the pid was reused in between, which the pidfd shows as ended.
  int pidfd = open_pidfd(pid);
  if (pidfd < 0 && errno == ESRCH) return std::nullopt;
  auto entry = read_process_entry(pid);
  if (!entry) {
    if (pidfd >= 0) ::close(pidfd);
    return std::nullopt;
  }
  return ProcessHandle(pid, entry->start, pidfd, false);
}

std::optional<ProcessHandle> ProcessHandle::open_if_same(Pid pid, StartTime start) {
  auto handle = open(pid);
  if (!handle || handle->m_start != start) return std::nullopt;
  return handle;
}

ProcessHandle ProcessHandle::for_started_child(Pid pid, StartTime start) {
  return ProcessHandle(pid, start, open_pidfd(pid), true);
}

ProcessHandle ProcessHandle::for_waited_child(Pid pid) {
  return ProcessHandle(pid, 0, -1, true);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_pid(other.m_pid),
      m_start(other.m_start),
      m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_holds_child(std::exchange(other.m_holds_child, false)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (m_pidfd >= 0) ::close(m_pidfd);
    if (m_holds_child) detail::release_child(m_pid);
    m_pid = other.m_pid;
    m_start = other.m_start;
    m_pidfd = std::exchange(other.m_pidfd, -1);
    m_holds_child = std::exchange(other.m_holds_child, false);
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (m_pidfd >= 0) ::close(m_pidfd);
  if (m_holds_child) detail::release_child(m_pid);
}

bool ProcessHandle::same_process_running() const {
  auto entry = read_process_entry(m_pid);
  return entry && entry->start == m_start && entry->running();
}

bool ProcessHandle::wait_ended(const WakeSignal& wake) const {
  if (m_pidfd < 0 || wake.fd() < 0) return false;
  while (true) {
    // A pidfd becomes readable when its process ends.
    pollfd items[2] = {{m_pidfd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    const int n = ::poll(items, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (items[0].revents) return true;
    if (items[1].revents) return false;
  }
}

bool ProcessHandle::running() const {
  if (m_pidfd >= 0) {
    // A pidfd becomes readable when its process ends.
    pollfd item{m_pidfd, POLLIN, 0};
    int n = ::poll(&item, 1, 0);
    if (n >= 0) return n == 0;
  }
  return same_process_running();
}

bool ProcessHandle::send_signal(int signal) const {
  if (m_pidfd >= 0) return ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0) == 0;
  if (!same_process_running()) return false;
  return ::kill(m_pid, signal) == 0;
}

bool ProcessHandle::terminate() const {
  return send_signal(SIGKILL);
}

std::optional<ProcessHandle> ProcessHandle::duplicate() const {
  int pidfd = m_pidfd >= 0 ? ::fcntl(m_pidfd, F_DUPFD_CLOEXEC, 0) : -1;
  if (m_pidfd >= 0 && pidfd < 0) return std::nullopt;
  if (m_holds_child) detail::hold_child(m_pid);
  return ProcessHandle(m_pid, m_start, pidfd, m_holds_child);
}

void ProcessHandle::release_hold() {
  if (std::exchange(m_holds_child, false)) detail::release_child(m_pid);
}

bool wait_all_ended(std::span<const ProcessHandle> handles, base::MonoTime deadline, base::Clock& clock) {
  constexpr auto kStep = std::chrono::milliseconds(5);
  std::vector<bool> ended(handles.size(), false);
  std::size_t left = handles.size();
  while (true) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (!ended[i] && !handles[i].running()) {
        ended[i] = true;
        --left;
      }
    }
    if (left == 0) return true;
    base::MonoTime now = clock.mono_now();
    if (now >= deadline) return false;
    clock.sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kStep));
  }
}

}  // namespace lumo::platform
