#include "platform/ProcessInfo.h"

#include "base/Text.h"
#include "platform/ProgramSearch.h"

#include <algorithm>
#include <fcntl.h>
#include <limits.h>
#include <string_view>
#include <time.h>
#include <tuple>
#include <unistd.h>

namespace lumo::platform {

namespace {

constexpr std::size_t kMaxCommandLine = 1024 * 1024;

// A read is trusted only when the handle's process still runs afterwards: otherwise the text may
// belong to a process that took the pid over meanwhile. Through the handle's pidfd this asks the
// kernel directly instead of reading the process's row again.
bool still_same(const ProcessHandle& process) {
  return process.running();
}

}  // namespace

std::string without_deleted_mark(std::string path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::optional<std::string> process_image_path(const ProcessHandle& process) {
  std::string link = "/proc/" + std::to_string(process.pid()) + "/exe";
  char buffer[PATH_MAX + 1];
  ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0 || !still_same(process)) return std::nullopt;
  return base::to_valid_utf8(without_deleted_mark(std::string(buffer, static_cast<std::size_t>(n))));
}

std::optional<std::string> process_command_line(const ProcessHandle& process) {
  std::string path = "/proc/" + std::to_string(process.pid()) + "/cmdline";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[64 * 1024];
  bool too_big = false;
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxCommandLine) {
      too_big = true;
      break;
    }
  }
  ::close(fd);
  if (too_big || !still_same(process)) return std::nullopt;
  // The arguments are stored one after the other, each ended by a NUL.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  return base::to_valid_utf8(text);
}

std::optional<std::string> process_description(Pid pid) {
  if (pid <= 0) return std::nullopt;
  auto process = ProcessHandle::open(pid);
  if (!process || !process->running()) return std::nullopt;
  if (auto line = process_command_line(*process); line && !base::is_blank(*line)) return line;
  return process_image_path(*process);
}

std::optional<std::vector<RunningProgram>> list_running_programs() {
  std::vector<ProcessEntry> table = process_snapshot();
  if (table.empty()) return std::nullopt;
  Pid self = current_pid();
  std::vector<RunningProgram> programs;
  for (const ProcessEntry& entry : table) {
    if (entry.pid == 0 || entry.pid == self) continue;
    auto process = ProcessHandle::open_if_same(entry.pid, entry.start);
    if (!process || !process->running()) continue;
    auto path = process_image_path(*process);
    if (!path) continue;
    programs.push_back({*path, entry.pid, process_command_line(*process).value_or("")});
  }
  return programs;
}

std::vector<RunningProcess> running_processes(const std::vector<Pid>& pids) {
  std::vector<RunningProcess> out;
  for (Pid pid : pids) {
    if (pid == 0) continue;
    auto process = ProcessHandle::open(pid);
    if (!process || !process->running()) continue;
    auto path = process_image_path(*process);
    if (!path) continue;
    out.push_back({std::string(path_file_name(*path)), pid, process->start_time()});
  }
  std::stable_sort(out.begin(), out.end(), [](const RunningProcess& a, const RunningProcess& b) {
    return std::tie(a.started, a.pid, a.name) < std::tie(b.started, b.pid, b.name);
  });
  return out;
}

std::optional<std::filesystem::path> current_program_path() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(without_deleted_mark(std::move(buffer)));
}

std::optional<ProcessIdentity> process_identity(Pid pid) {
  if (pid <= 0) return std::nullopt;
  auto entry = read_process_entry(pid);
  if (!entry || !entry->running()) return std::nullopt;
  return ProcessIdentity{pid, entry->start};
}

std::vector<ProcessIdentity> ancestor_processes() {
  std::vector<ProcessIdentity> chain;
  Pid pid = static_cast<Pid>(::getppid());
  // The bound only guards against a cycle in a /proc that changes while it is walked.
  while (pid > 1 && chain.size() < 256) {
    auto entry = read_process_entry(pid);
    if (!entry || !entry->running()) break;
    chain.push_back({pid, entry->start});
    pid = entry->parent;
  }
  return chain;
}

bool process_is_running(const ProcessIdentity& process) {
  return process_identity(process.pid) == process;
}

}  // namespace lumo::platform

namespace lumo::platform {

std::optional<base::WallTime> process_start_wall_time(StartTime start) {
  // The start time counts clock ticks since boot; boot happened `boottime` before the wall clock's
  // now, both read together.
  timespec real{};
  timespec boot{};
  if (::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  using std::chrono::nanoseconds;
  const auto real_ns = nanoseconds(std::int64_t{real.tv_sec} * 1'000'000'000 + real.tv_nsec);
  const auto boot_ns = nanoseconds(std::int64_t{boot.tv_sec} * 1'000'000'000 + boot.tv_nsec);
  const auto since_boot = nanoseconds(static_cast<std::int64_t>(start) * (1'000'000'000 / ticks));
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(real_ns - boot_ns + since_boot));
}

std::optional<std::uint32_t> system_build_number() {
  return std::nullopt;
}

}  // namespace lumo::platform
