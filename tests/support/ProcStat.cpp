/*
 * Reads what Linux tells about processes and threads through /proc, where an entry can vanish
 * between listing it and reading it. The readers go through read_proc_file, which turns a vanished
 * process into an empty optional, and their callers skip it, count it as ended or print a
 * placeholder. The directory walks keep no state between calls, so each result is a snapshot that
 * may be out of date once it is returned.
 */
#include "ProcStat.h"

#include "ToolRun.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace lumo::testing {

std::optional<std::string> read_proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  bool gone = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any byte came; nothing is lost, so it is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) gone = true;  // ESRCH: the process or thread went while it was read
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Text read before the failure is dropped, so a caller never parses half a file.
  if (gone) return std::nullopt;
  return text;
}

std::optional<std::string> read_proc_file(pid_t pid, std::string_view name) {
  return read_proc_file(std::filesystem::path("/proc") / std::to_string(pid) / name);
}

namespace {

// A stat file's text: "<pid> (<name>) <state> <parent> ...", where the name may hold spaces and
// parentheses, so the fields are counted from its last ")".
std::optional<ProcStat> parse_proc_stat(const std::string& text) {
  // For "12 (a) b) S 1 ..." the last ")" is the one after "b": the state "S" stands two characters
  // on, and the parent's number starts after it, where atoi skips the space.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  ProcStat stat;
  stat.state = text[close + 2];
  stat.parent = static_cast<pid_t>(std::atoi(text.c_str() + close + 3));
  // From the state (field 3) on, space-separated: user and system time are fields 14 and 15, in
  // clock ticks.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  // The index is the field's number in the whole line, as the stream starts at field 3. With 250
  // and 50 in fields 14 and 15 and 100 ticks per second, the result is 3.0 s.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stoull(field);
  stat.cpu_s = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return stat;
}

}  // namespace

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  const std::optional<std::string> text = read_proc_file(pid, "stat");
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

bool process_ended(pid_t pid) {
  const std::optional<ProcStat> stat = read_proc_stat(pid);
  // A zombie keeps its stat file until its parent waits for it, so a readable file alone does not
  // mean the process still runs.
  return !stat || stat->state == 'Z';
}

std::vector<pid_t> process_ids() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (!dir) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The number must fill the whole name: "self" gives no number and "12a" stops early, so both
    // are left out.
    if (error == std::errc() && end == name.data() + name.size() && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  return pids;
}

std::size_t threads_named(std::string_view name) {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return count;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::optional<std::string> comm = read_proc_file(std::filesystem::path("/proc/self/task") / entry->d_name / "comm");
    if (!comm) continue;
    // The kernel ends comm with a newline and keeps at most 15 characters of a thread's name, so a
    // longer `name` matches nothing.
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    count += *comm == name;
  }
  ::closedir(dir);
  return count;
}

std::size_t address_space_bytes() {
  const std::optional<std::string> status = read_proc_file("/proc/self/status");
  const std::size_t at = status ? status->find("VmSize:") : std::string::npos;
  // Skips the 7 characters of "VmSize:"; stoull passes over the blanks and stops at the unit,
  // which is kB. "VmSize: 2048 kB" gives 2097152.
  return at == std::string::npos ? 0 : std::stoull(status->substr(at + 7)) * 1024;
}

std::size_t default_thread_stack_bytes() {
  pthread_attr_t defaults;
  if (pthread_getattr_default_np(&defaults) != 0) return 0;
  std::size_t stack = 0;
  if (pthread_attr_getstacksize(&defaults, &stack) != 0) stack = 0;
  pthread_attr_destroy(&defaults);
  return stack;
}

std::string thread_report(pid_t pid) {
  const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  std::string report;
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return "process " + std::to_string(pid) + " is gone\n";
  // Keeps two cases apart in the report: "?" for a file that could not be read, "-" for one that
  // was empty.
  auto line_of = [](std::optional<std::string> text) {
    if (!text) return std::string("?");
    while (!text->empty() && (text->back() == '\n' || text->back() == '\0')) text->pop_back();
    return text->empty() ? std::string("-") : *text;
  };
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::filesystem::path task = tasks / entry->d_name;
    const std::optional<std::string> stat_text = read_proc_file(task / "stat");
    const std::optional<ProcStat> stat = stat_text ? parse_proc_stat(*stat_text) : std::nullopt;
    const char state = stat ? stat->state : '?';
    report += std::string("thread ") + entry->d_name + " \"" + line_of(read_proc_file(task / "comm")) + "\" " + state +
              " waits in " + line_of(read_proc_file(task / "wchan")) + "\n";
  }
  ::closedir(dir);
  if (find_program("gdb")) {
    const ToolOutput stacks = run_tool({"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"},
                                       {}, std::chrono::seconds(60));
    report += stacks.out;
  }
  return report;
}

}  // namespace lumo::testing
