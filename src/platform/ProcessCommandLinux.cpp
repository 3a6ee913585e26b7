#include "platform/ProcessCommand.h"

#include "platform/QuitJobs.h"

#include "platform/ChildRegistry.h"
#include "platform/ChildSearchPath.h"
#include "platform/ProgramSearch.h"
#include "platform/QuitJobs.h"
#include "platform/detail/ChildSignals.h"
#include "platform/detail/OwnChildren.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumo::platform {

using base::ErrorKind;

// ---- starting ----

namespace {

struct StartMode {
  bool own_group = false;      // lead a new process group (a job)
  bool own_session = false;    // lead a new session, away from Lumo's terminal
  bool die_with_lumo = false;  // SIGKILL when Lumo ends
  // Take the child's identity (its start time and a pidfd), for the signals a caller may send
  // it. A child that is only run to its end and waited for needs none: it is held, so its pid
  // stays its own until it is collected.
  bool identified = true;
  // A pseudo-terminal's slave side: it becomes the three standard streams and, in the new
  // session (own_session), its controlling terminal. -1: none.
  int terminal = -1;
};

// Everything the child needs, made before it starts: the child itself only makes system calls.
struct ChildPlan {
  std::string path;
  std::vector<std::string> argv_text;
  std::vector<std::string> env_owned;  // the variables set over Lumo's, which envp points into
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;
  int stdio[3] = {-1, -1, -1};  // the descriptor to put at 0, 1, 2; -1 keeps Lumo's
  StartMode mode;
  pid_t parent = 0;
};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd = std::exchange(other.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

// What a child started in Lumo's memory works from, as plain values and pointers into its plan,
// and where it leaves the errno of a start that failed before the program ran (0 while none did).
struct ChildStart {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // nullptr: Lumo's
  int stdio[3] = {-1, -1, -1};
  StartMode mode;
  pid_t parent = 0;
  int failure = 0;
};

// The child's code below runs in Lumo's memory, on a stack of its own, while the starting thread
// waits for it to run the program or end; Lumo's other threads run on. So it makes only system
// calls, on no state of the C library's, and writes nothing of Lumo's but its `ChildStart`; it
// is compiled without the sanitizers' checks, whose bookkeeping belongs to the waiting thread.
[[gnu::no_sanitize("address", "undefined", "thread")]] int child_failed(ChildStart& start) {
  start.failure = errno;
  return 127;
}

[[gnu::no_sanitize("address", "undefined", "thread")]] int run_child(void* arg) {
  ChildStart& start = *static_cast<ChildStart*>(arg);
  const ChildStart& plan = start;
  if (plan.mode.own_session) {
    if (::syscall(SYS_setsid) < 0) return child_failed(start);
    if (plan.mode.terminal >= 0 && ::syscall(SYS_ioctl, plan.mode.terminal, TIOCSCTTY, 0) < 0)
      return child_failed(start);
  } else if (plan.mode.own_group) {
    // A child that can't lead a group still runs; the parent sees it and holds it without a job.
    ::syscall(SYS_setpgid, 0, 0);
  }
  if (plan.mode.die_with_lumo) {
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) < 0) return child_failed(start);
    if (::syscall(SYS_getppid) != plan.parent) return 1;  // Lumo died before the signal was armed
  }
  // Handlers of Lumo's must not run in the child; interrupts and broken pipes act as usual.
  detail::default_handled_signals_in_child(/*interrupts_too=*/true);
  unsigned long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, detail::kKernelSigsetSize);

  int sources[3];
  for (int i = 0; i < 3; ++i) {
    sources[i] = plan.stdio[i];
    // A source sitting at 0 to 2 would be overwritten by an earlier move; move it out of the way.
    if (sources[i] >= 0 && sources[i] < 3 && sources[i] != i) {
      sources[i] = static_cast<int>(::syscall(SYS_fcntl, sources[i], F_DUPFD_CLOEXEC, 3));
      if (sources[i] < 0) return child_failed(start);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (sources[i] < 0) continue;
    if (sources[i] == i) {
      if (::syscall(SYS_fcntl, i, F_SETFD, 0) < 0) return child_failed(start);
    } else if (::syscall(SYS_dup3, sources[i], i, 0) < 0) {
      return child_failed(start);
    }
  }
  if (plan.cwd && ::syscall(SYS_chdir, plan.cwd) < 0) return child_failed(start);
  // Nothing of Lumo's but the three streams reaches the program.
  if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
    struct rlimit limit {};
    long top = ::syscall(SYS_getrlimit, RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                   ? static_cast<long>(limit.rlim_cur)
                   : 65536;
    for (long fd = 3; fd < top; ++fd)
      ::syscall(SYS_close, fd);
  }
  ::syscall(SYS_execve, plan.path, plan.argv, plan.envp);
  return child_failed(start);
}

// The C library's clone. ThreadSanitizer's stand-in for it takes every clone for a fork and, in
// the child, resets its own records as a forked child's: a child that shares Lumo's memory reset
// the parent's, which then counted itself a forked child and died at its next thread. The child
// runs no instrumented code, so the sanitizer loses nothing by not seeing it.
using CloneCall = int (*)(int (*)(void*), void*, int, void*, ...);
CloneCall library_clone() {
#if defined(__SANITIZE_THREAD__)
  static const CloneCall found = [] {
    void* libc = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* call = libc ? ::dlsym(libc, "clone") : nullptr;
    return call ? reinterpret_cast<CloneCall>(call) : &::clone;
  }();
  return found;
#else
  return &::clone;
#endif
}

// Starts the plan as the C library's spawn starts a child: it shares Lumo's memory, with the
// starting thread stopped, until it runs the program, instead of getting a copy of that memory
// (a fork copies every page table and takes a fault on each page either side writes before the
// program runs). Unlike the spawn, it can arm the parent-death signal, make the terminal its own
// and move streams that sit at 0 to 2. Returns the pid, -1 with `clone_errno` set when no child
// started; `start_errno` is the errno of a child that ended before its program ran, else 0.
Pid clone_plan(const ChildPlan& plan, int& clone_errno, int& start_errno) {
  constexpr std::size_t kStackSize = 64 * 1024;
  void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    clone_errno = errno;
    return -1;
  }
  ChildStart start{.path = plan.path.c_str(),
                   .argv = plan.argv.data(),
                   .envp = plan.envp.data(),
                   .cwd = plan.cwd.empty() ? nullptr : plan.cwd.c_str(),
                   .stdio = {plan.stdio[0], plan.stdio[1], plan.stdio[2]},
                   .mode = plan.mode,
                   .parent = plan.parent};
  // No signal may reach the child before its own signal set-up: a handler of Lumo's would run
  // there, in Lumo's memory.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  Pid pid = library_clone()(run_child, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  clone_errno = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStackSize);
  start_errno = start.failure;
  return pid;
}

// Lumo's environment with the children's search path and the command's variables set over it,
// in name order. Lumo's own variables are handed on as they stand in its environment, which it
// never changes after start-up; only the ones set over them are made here, into `owned`.
std::vector<char*> child_environment(const ProcCommand& command, std::vector<std::string>& owned) {
  // The command's variables (the last setting of a name wins) and, unless it sets one, the
  // children's search path; without a search path of Lumo's own the child keeps the system's.
  std::vector<std::pair<std::string_view, std::string_view>> over;
  auto set = [&over](std::string_view name, std::string_view value) {
    for (auto& entry : over) {
      if (entry.first == name) {
        entry.second = value;
        return;
      }
    }
    over.emplace_back(name, value);
  };
  const std::string path = ChildSearchPath::process().current();
  if (!path.empty()) set("PATH", path);
  for (const auto& [name, value] : command.env_changes())
    set(name, value);
  owned.clear();
  owned.reserve(over.size());
  for (const auto& [name, value] : over) {
    std::string& text = owned.emplace_back();
    text.reserve(name.size() + 1 + value.size());
    text.append(name).append("=").append(value);
  }

  struct Var {
    std::string_view name;
    char* text;
  };
  std::vector<Var> vars;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    if (!eq || eq == *entry) continue;
    const std::string_view name(*entry, static_cast<std::size_t>(eq - *entry));
    if (std::ranges::none_of(over, [&](const auto& set_over) { return set_over.first == name; }))
      vars.push_back({name, *entry});
  }
  for (std::string& text : owned)
    vars.push_back({std::string_view(text).substr(0, text.find('=')), text.data()});
  // A name Lumo's environment holds twice is handed on once, with its first value, as getenv
  // finds it.
  std::stable_sort(vars.begin(), vars.end(), [](const Var& a, const Var& b) { return a.name < b.name; });
  std::vector<char*> envp;
  envp.reserve(vars.size() + 1);
  for (std::size_t i = 0; i < vars.size(); ++i)
    if (i == 0 || vars[i].name != vars[i - 1].name) envp.push_back(vars[i].text);
  envp.push_back(nullptr);
  return envp;
}

std::string path_of(const std::vector<char*>& envp) {
  for (const char* entry : envp)
    if (entry && std::string_view(entry).starts_with("PATH=")) return std::string(entry + 5);
  return "";
}

Result<Fd> open_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return Error::from_errno("open", "/dev/null", errno);
  return Fd(fd);
}

struct Streams {
  Fd child_side[3];
  Fd parent_side[3];
};

Result<Streams> make_streams(const ProcCommand& command) {
  Streams streams;
  Stdio modes[3] = {command.stdin_mode(), command.stdout_mode(), command.stderr_mode()};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) {
      streams.child_side[i] = TRY(open_null());
    } else if (modes[i] == Stdio::Pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno("pipe2", "a child's stream", errno);
      // Standard input: the child reads [0]; output and error: the child writes [1].
      streams.child_side[i] = Fd(i == 0 ? fds[0] : fds[1]);
      streams.parent_side[i] = Fd(i == 0 ? fds[1] : fds[0]);
    } else if (modes[i] == Stdio::Descriptor) {
      // A copy above 2, so the caller's descriptor is neither moved nor closed by the start.
      int fd = ::fcntl(command.stdio_descriptor(i), F_DUPFD_CLOEXEC, 3);
      if (fd < 0) return Error::from_errno("fcntl", "a child's stream", errno);
      streams.child_side[i] = Fd(fd);
    }
  }
  return streams;
}

// The error of a child that couldn't start: `child_errno` is what its start failed with.
Error start_failure(const ProcCommand& command, int child_errno) {
  std::string where = command.cwd() && (child_errno == ENOENT || child_errno == ENOTDIR)
                          ? fmt::format(" (or its folder {})", command.cwd()->string())
                          : "";
  return Error(fmt::format("couldn't start {}{}: {}", command.program(), where, std::strerror(child_errno)),
               child_errno == ENOENT   ? ErrorKind::NotFound
               : child_errno == EACCES ? ErrorKind::PermissionDenied
                                       : ErrorKind::Other,
               child_errno);
}

// Signals whose action a spawned child gets back at its default even where Lumo ignores them:
// interrupts, terminations and broken pipes. The signals Lumo handles need no asking: a handler
// does not outlive the start of the program (and the C library's spawn puts them back at their
// default in the child before that), so no look at each signal's action is needed per start.
sigset_t signals_to_default() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGPIPE})
    ::sigaddset(&set, sig);
  return set;
}

// Starts the plan with posix_spawn: the child shares Lumo's memory until it runs the program
// instead of getting a copy of it, so a start costs the same however large Lumo has grown (a
// fork copies every page table and takes a fault on each page either side writes before the
// program runs). The child ends up as `run_child` leaves it. Returns the pid, or -1 with
// `failure` set to the errno of the start, the folder change or the program's start.
Pid spawn_plan(const ChildPlan& plan, int& failure) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if ((failure = ::posix_spawnattr_init(&attr)) != 0) return -1;
  if ((failure = ::posix_spawn_file_actions_init(&actions)) != 0) {
    ::posix_spawnattr_destroy(&attr);
    return -1;
  }
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (plan.mode.own_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (plan.mode.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t defaults = signals_to_default();
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, flags);
  for (int i = 0; i < 3 && failure == 0; ++i)
    if (plan.stdio[i] >= 0) failure = ::posix_spawn_file_actions_adddup2(&actions, plan.stdio[i], i);
  if (failure == 0 && !plan.cwd.empty()) failure = ::posix_spawn_file_actions_addchdir_np(&actions, plan.cwd.c_str());
  // Nothing of Lumo's but the three streams reaches the program.
  if (failure == 0) failure = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (failure == 0)
    failure = ::posix_spawn(&pid, plan.path.c_str(), &actions, &attr, plan.argv.data(), plan.envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  return failure == 0 ? pid : -1;
}

// Starts the command. `row`, when given, receives the child's process row as read once it runs:
// its group and session, read only once for the starter and its caller.
Result<ChildProcess> start_child(const ProcCommand& command, StartMode mode,
                                 std::optional<ProcessEntry>* row = nullptr) {
  if (command.setup_error()) return Error(*command.setup_error(), ErrorKind::NotFound);

  ChildPlan plan;
  plan.mode = mode;
  plan.envp = child_environment(command, plan.env_owned);
  plan.path = command.program();
  if (plan.path.find('/') == std::string::npos) {
    auto found = find_program(plan.path, path_of(plan.envp), SearchRules::posix());
    if (!found)
      return Error(fmt::format("couldn't start {}: it isn't on the search path", command.program()),
                   ErrorKind::NotFound, ENOENT);
    plan.path = found->string();
  }
  plan.argv_text.push_back(command.program());
  plan.argv_text.insert(plan.argv_text.end(), command.arguments().begin(), command.arguments().end());
  for (std::string& text : plan.argv_text)
    plan.argv.push_back(text.data());
  plan.argv.push_back(nullptr);
  if (command.cwd()) plan.cwd = command.cwd()->string();
  if (mode.die_with_lumo) plan.parent = ::getpid();

  Streams streams = TRY(make_streams(command));
  bool streams_above_2 = true;
  for (int i = 0; i < 3; ++i) {
    plan.stdio[i] = mode.terminal >= 0 ? mode.terminal : streams.child_side[i].fd;
    if (plan.stdio[i] >= 0 && plan.stdio[i] < 3) streams_above_2 = false;
  }

  int child_errno = 0;
  Pid pid = -1;
  // posix_spawn can't arm the parent-death signal, and its file actions could overwrite a
  // stream that sits at 0 to 2 (Lumo's own were closed) before moving it: those children start
  // through clone_plan.
  if (!mode.die_with_lumo && mode.terminal < 0 && streams_above_2) {
    pid = detail::start_held([&]() -> Pid { return spawn_plan(plan, child_errno); });
    for (Fd& fd : streams.child_side)
      fd.reset();
    if (pid < 0) return start_failure(command, child_errno);
  } else {
    int clone_errno = 0;
    pid = detail::start_held([&]() -> Pid { return clone_plan(plan, clone_errno, child_errno); });
    for (Fd& fd : streams.child_side)
      fd.reset();
    if (pid < 0) return Error::from_errno("clone", command.program(), clone_errno);
    if (child_errno != 0) {
      // Wait for the failed child without collecting it; dropping the hold collects it.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      detail::release_child(pid);
      return start_failure(command, child_errno);
    }
  }
  if (mode.own_group) ::setpgid(pid, pid);  // also from here, so the group exists on return

  std::optional<ProcessEntry> entry;
  if (mode.identified || row) entry = read_process_entry(pid);
  ProcessHandle handle = mode.identified ? ProcessHandle::for_started_child(pid, entry ? entry->start : 0)
                                         : ProcessHandle::for_waited_child(pid);
  if (row) *row = entry;
  return ChildProcess(std::move(handle), File(streams.parent_side[0].release()),
                      File(streams.parent_side[1].release()), File(streams.parent_side[2].release()));
}

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED)
    status.code = info.si_status;
  else
    status.signal = info.si_status;
  return status;
}

// A write to a pipe whose reader has gone fails with EPIPE instead of raising SIGPIPE, which
// would end Lumo.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_signal, old;
  ::sigemptyset(&pipe_signal);
  ::sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  int err = errno;
  if (n < 0 && err == EPIPE) {
    timespec now{};
    while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

// A time limit, on the clock that measures it.
struct Deadline {
  base::MonoTime at;
  base::Clock& clock;
};

// Reads the child's output and error (and writes its input) until both are closed or `deadline`
// passes; with no deadline, until they close.
void pump(ChildProcess& child, std::string_view input, CommandOutput& output,
          std::optional<Deadline> deadline) {
  std::size_t written = 0;
  if (child.stdin_pipe().is_open() && input.empty()) child.stdin_pipe() = File();
  // Writes never block: a child that doesn't read its input while its output fills must not
  // stop the reading here.
  if (child.stdin_pipe().is_open())
    ::fcntl(child.stdin_pipe().fd(), F_SETFL, ::fcntl(child.stdin_pipe().fd(), F_GETFL) | O_NONBLOCK);
  while (true) {
    pollfd fds[3];
    int count = 0;
    int kinds[3];
    if (child.stdout_pipe().is_open()) {
      fds[count] = {child.stdout_pipe().fd(), POLLIN, 0};
      kinds[count++] = 1;
    }
    if (child.stderr_pipe().is_open()) {
      fds[count] = {child.stderr_pipe().fd(), POLLIN, 0};
      kinds[count++] = 2;
    }
    if (child.stdin_pipe().is_open()) {
      fds[count] = {child.stdin_pipe().fd(), POLLOUT, 0};
      kinds[count++] = 0;
    }
    if (count == 0) return;
    int timeout = -1;
    if (deadline) {
      if (deadline->clock.mono_now() >= deadline->at) return;
      timeout = 0;
    }
    int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
    if (ready < 0 && errno != EINTR) return;
    if (ready == 0 && deadline) {
      deadline->clock.sleep_for(std::min<std::chrono::nanoseconds>(deadline->at - deadline->clock.mono_now(),
                                                                   std::chrono::milliseconds(5)));
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      if (kinds[i] == 0) {
        ssize_t n = write_without_sigpipe(fds[i].fd, input.substr(written));
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
        if (written >= input.size()) child.stdin_pipe() = File();
        continue;
      }
      char buffer[64 * 1024];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      File& pipe = kinds[i] == 1 ? child.stdout_pipe() : child.stderr_pipe();
      if (n <= 0) {
        pipe = File();
        continue;
      }
      (kinds[i] == 1 ? output.out : output.err).append(buffer, static_cast<std::size_t>(n));
    }
  }
}

// The group a child started with `own_group` leads, as its row showed it after the start;
// nullopt when it could not make one.
std::optional<GroupLeader> led_group(const ChildProcess& child, const std::optional<ProcessEntry>& row) {
  if (!row || row->group != child.pid()) return std::nullopt;
  return GroupLeader{child.pid(), child.handle().start_time(), row->session};
}

ProcCommand with_captured_streams(const ProcCommand& command) {
  ProcCommand copy = command;
  copy.set_stdout(Stdio::Pipe).set_stderr(Stdio::Pipe).set_stdin(command.input() ? Stdio::Pipe : Stdio::Null);
  return copy;
}

}  // namespace

// ---- the started child ----

Result<void> ChildProcess::kill() {
  if (m_status) return {};
  m_handle.terminate();
  return {};
}

Result<ExitStatus> ChildProcess::wait() {
  if (m_status) return *m_status;
  siginfo_t info{};
  // The child is held, so its pid stays its own until the hold goes: waiting without collecting
  // leaves the collecting to the last hold.
  while (::waitid(P_PID, static_cast<id_t>(pid()), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return Error::from_errno("waitid", fmt::format("pid {}", pid()), errno);
  }
  m_status = status_from(info);
  return *m_status;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (m_status) return m_status;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid()), &info, WEXITED | WNOWAIT | WNOHANG) != 0)
    return Error::from_errno("waitid", fmt::format("pid {}", pid()), errno);
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  m_status = status_from(info);
  return m_status;
}

std::optional<ExitStatus> ChildProcess::wait_until(base::MonoTime deadline, base::Clock& clock) {
  while (true) {
    auto status = try_wait();
    if (!status) return std::nullopt;
    if (*status) return *status;
    base::MonoTime now = clock.mono_now();
    if (now >= deadline) return std::nullopt;
    clock.sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(5)));
  }
}

// ---- the starters ----

Result<ChildProcess> command_spawn(const ProcCommand& command) {
  return start_child(command, {});
}

Result<CommandOutput> command_output(const ProcCommand& command) {
  ChildProcess child = TRY(start_child(with_captured_streams(command), {.identified = false}));
  CommandOutput output;
  pump(child, command.input().value_or(""), output, std::nullopt);
  output.status = TRY(child.wait());
  return output;
}

Result<CommandOutput> command_output_limited(const ProcCommand& command, std::chrono::nanoseconds limit,
                                             base::Clock& clock, QuitJobs* quit_jobs) {
  std::optional<ProcessEntry> row;
  // A command with a limit waits on something outside (the network, a sign-in): it must not
  // outlive Lumo, whether Lumo quits or dies. It leads a session of its own, away from the
  // terminal Lumo may have been started from: a question put there (ssh's about a host it doesn't
  // know) is one nobody answers, and reading it would stop the whole group until the limit.
  // Without a terminal the asker fails at once and says why.
  if (quit_jobs) TRY(quit_jobs->admit_start());
  ChildProcess child =
      TRY(start_child(with_captured_streams(command), {.own_session = true, .die_with_lumo = true}, &row));
  const GroupLeader leader{child.pid(), child.handle().start_time(), row ? row->session : 0};
  const std::uint64_t listed = quit_jobs ? quit_jobs->add(leader) : 0;
  base::MonoTime deadline = clock.mono_now() + limit;
  CommandOutput output;
  pump(child, command.input().value_or(""), output, Deadline{deadline, clock});
  if (auto status = child.wait_until(deadline, clock)) {
    if (quit_jobs) quit_jobs->remove(listed);
    output.status = *status;
    return output;
  }
  if (quit_jobs) quit_jobs->remove(listed);
  // Out of time: the child and everything it started end; what was written so far is kept.
  output.timed_out = true;
  JobObject job(leader);
  terminate_job(job, clock);
  pump(child, "", output, Deadline{clock.mono_now() + std::chrono::milliseconds(100), clock});
  output.status = TRY(child.wait());
  return output;
}

Result<CommandOutput> command_output_until_quit(const ProcCommand& command, QuitJobs& quit_jobs) {
  // A command the quit would end as it starts (a git in the middle of writing a lock file) is not
  // started at all.
  TRY(quit_jobs.admit_start());
  std::optional<ProcessEntry> row;
  ChildProcess child = TRY(start_child(with_captured_streams(command), {.own_group = true}, &row));
  const std::uint64_t listed =
      quit_jobs.add(GroupLeader{child.pid(), child.handle().start_time(), row ? row->session : 0});
  CommandOutput output;
  pump(child, command.input().value_or(""), output, std::nullopt);
  Result<ExitStatus> status = child.wait();
  quit_jobs.remove(listed);
  output.status = TRY(std::move(status));
  return output;
}

// Registers a started group leader under its pid, with the job of its group when it leads one.
static Result<ChildProcess> register_job_child(ChildProcess child, const std::optional<ProcessEntry>& row,
                                               ChildRegistry& registry, base::Logger& log) {
  auto own = child.handle().duplicate();
  if (!own) {
    log.line(fmt::format("[lumo] pid {}: Lumo holds no handle of its own to it: a stop can't reach it",
                         child.pid()));
    return child;
  }
  std::unique_ptr<JobObject> job;
  if (auto leader = led_group(child, row))
    job = std::make_unique<JobObject>(*leader);
  else
    log.line(fmt::format("[lumo] pid {} runs without a job: a stop ends it and what its parent links reach",
                         child.pid()));
  registry.register_child_group(std::move(*own), std::move(job));
  return child;
}

Result<ChildProcess> spawn_in_job(const ProcCommand& command, ChildRegistry& registry, base::Logger& log) {
  std::optional<ProcessEntry> row;
  ChildProcess child = TRY(start_child(command, {.own_group = true}, &row));
  return register_job_child(std::move(child), row, registry, log);
}

// Starts a child that gets SIGKILL when Lumo dies. The parent-death signal follows the starting
// thread, so the start runs on a thread that lasts as long as Lumo.
static Result<ChildProcess> start_child_ending_with_lumo(const ProcCommand& command, StartMode mode,
                                                         std::optional<ProcessEntry>* row = nullptr) {
  mode.die_with_lumo = true;
  std::optional<Result<ChildProcess>> started;
  if (!detail::run_on_child_thread([&] { started = start_child(command, mode, row); }))
    return Error("the thread that starts such children isn't running");
  return std::move(*started);
}

Result<ChildProcess> spawn_in_job_ending_with_lumo(const ProcCommand& command, ChildRegistry& registry,
                                                   base::Logger& log) {
  std::optional<ProcessEntry> row;
  ChildProcess child = TRY(start_child_ending_with_lumo(command, {.own_group = true}, &row));
  return register_job_child(std::move(child), row, registry, log);
}

Result<JobChild> spawn_in_job_or_fail(const ProcCommand& command) {
  std::optional<ProcessEntry> row;
  ChildProcess child = TRY(start_child_ending_with_lumo(command, {.own_group = true}, &row));
  auto leader = led_group(child, row);
  if (!leader) {
    (void)child.kill();  // it may have ended already; the wait reaps it
    (void)child.wait();  // reaping only: how it ended is not needed
    return Error("it couldn't be put in its Job Object");
  }
  auto job = std::make_unique<JobObject>(*leader);
  job->set_kill_on_close(true);
  return JobChild{std::move(child), std::move(job)};
}

Result<ChildProcess> spawn_on_terminal(const ProcCommand& command, int terminal) {
  return start_child_ending_with_lumo(command, {.own_session = true, .terminal = terminal});
}

Result<ChildProcess> spawn_detached(const ProcCommand& command) {
  return start_child(command, {.own_session = true});
}

Result<void> become_child_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    return Error::from_errno("prctl", "PR_SET_CHILD_SUBREAPER", errno);
  detail::collect_orphans();
  return {};
}

void start_child_thread(base::Clock& clock, base::Logger& log) {
  detail::start_child_thread(clock, log);
}

}  // namespace lumo::platform
