#include "ToolRun.h"

#include "platform/detail/ChildSignals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumo::testing {

namespace {

// The environment of a child: ours, with `env_texts` replacing or adding variables.
std::vector<std::string> child_environment(const std::vector<std::string>& env_texts) {
  std::vector<std::string> texts;
  auto name_of = [](std::string_view text) { return text.substr(0, text.find('=')); };
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    bool replaced = false;
    for (const std::string& extra : env_texts) replaced = replaced || name_of(extra) == name_of(text);
    if (!replaced) texts.emplace_back(text);
  }
  for (const std::string& extra : env_texts) texts.push_back(extra);
  return texts;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// A descriptor that becomes readable when the child ends (glibc's wrapper is not in every header).
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int status_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// What the child works from: plain values made before it starts.
struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  int streams[3];
  pid_t parent;
  const sigset_t* mask;  // the starting thread's signal mask, which the program gets
};

// The child runs in this process's memory, on a stack of its own, while the starting thread waits
// for it to run the program or end; the other threads run on. So it makes only system calls and is
// compiled without the sanitizers' checks, whose bookkeeping belongs to the waiting thread.
[[gnu::no_sanitize("address", "undefined", "thread")]] int run_child(void* arg) {
  const ChildStart& start = *static_cast<const ChildStart*>(arg);
  ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::syscall(SYS_getppid) != start.parent) return 127;
  // No handler of this process's may run in the child once signals are let through.
  lumo::platform::detail::default_handled_signals_in_child(/*interrupts_too=*/false);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, start.mask, nullptr, lumo::platform::detail::kKernelSigsetSize);
  for (int i = 0; i < 3; ++i) {
    if (start.streams[i] == i)
      ::syscall(SYS_fcntl, i, F_SETFD, 0);
    else
      ::syscall(SYS_dup3, start.streams[i], i, 0);
  }
  ::syscall(SYS_execve, start.program, start.argv, start.envp);
  return 127;
}

// Starts the program; the child gets SIGKILL when this process dies. It shares this process's
// memory until the program runs instead of getting a copy of it: a fork of a large sanitized
// test copies its page tables and takes a fault on each page either side writes meanwhile.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_texts, int out_fd,
            int err_fd) {
  std::optional<std::filesystem::path> program = find_program(argv.at(0));
  if (!program) return -1;
  std::string program_text = program->string();
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(env_texts);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return -1;
  constexpr std::size_t kStackSize = 64 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    ::close(null_fd);
    return -1;
  }
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const ChildStart start{program_text.c_str(),
                         arg_pointers.data(),
                         env_pointers.data(),
                         {null_fd, out_fd >= 0 ? out_fd : null_fd, err_fd >= 0 ? err_fd : null_fd},
                         ::getpid(),
                         &old};
  pid_t pid = ::clone(run_child, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      const_cast<ChildStart*>(&start));
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStackSize);
  ::close(null_fd);
  return pid;
}

std::string read_all(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

ToolOutput run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env_texts,
                    std::chrono::milliseconds limit) {
  ToolOutput output;
  int out_fd = ::memfd_create("tool-out", MFD_CLOEXEC);
  int err_fd = ::memfd_create("tool-err", MFD_CLOEXEC);
  pid_t pid = spawn(argv, env_texts, out_fd, err_fd);
  if (pid > 0) {
    int pidfd = open_pidfd(pid);
    pollfd wait_for{pidfd, POLLIN, 0};
    int ready = pidfd >= 0 ? ::poll(&wait_for, 1, static_cast<int>(limit.count())) : 1;
    if (ready == 0) ::kill(pid, SIGKILL);
    int wait_status = 0;
    ::waitpid(pid, &wait_status, 0);
    output.status = ready == 0 ? -1 : status_code(wait_status);
    if (pidfd >= 0) ::close(pidfd);
  }
  output.out = read_all(out_fd);
  output.err = read_all(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  if (pid <= 0) output.err = "could not start " + argv.at(0);
  return output;
}

std::unique_ptr<BackgroundTool> BackgroundTool::start(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& env_texts,
                                                      const std::filesystem::path& out_path,
                                                      const std::filesystem::path& err_path) {
  auto open_output = [](const std::filesystem::path& path) {
    return path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  };
  int out_fd = open_output(out_path);
  int err_fd = open_output(err_path);
  pid_t pid = spawn(argv, env_texts, out_fd, err_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  if (pid <= 0) return nullptr;
  return std::unique_ptr<BackgroundTool>(new BackgroundTool(pid, open_pidfd(pid)));
}

BackgroundTool::~BackgroundTool() {
  stop();
  if (m_pidfd >= 0) ::close(m_pidfd);
}

bool BackgroundTool::reap(int timeout_ms) {
  if (m_status) return true;
  if (m_pidfd >= 0) {
    pollfd wait_for{m_pidfd, POLLIN, 0};
    if (::poll(&wait_for, 1, timeout_ms) == 0) return false;
  }
  int wait_status = 0;
  if (::waitpid(m_pid, &wait_status, m_pidfd >= 0 ? 0 : WNOHANG) != m_pid) return false;
  m_status = status_code(wait_status);
  return true;
}

bool BackgroundTool::running() { return !reap(0); }

int BackgroundTool::stop(std::chrono::milliseconds grace) {
  if (reap(0)) return *m_status;
  ::kill(m_pid, SIGTERM);
  if (!reap(static_cast<int>(grace.count()))) {
    ::kill(m_pid, SIGKILL);
    reap(-1);
  }
  return m_status.value_or(-1);
}

int BackgroundTool::wait(std::chrono::milliseconds limit) {
  if (reap(static_cast<int>(limit.count()))) return *m_status;
  return stop();
}

}  // namespace lumo::testing
