/*
 * Runs a real program behind three pipes. The constructor spawns it and starts two reader threads,
 * which append its output to m_out and m_err under m_mutex and signal m_changed; the wait
 * functions sleep on that condition or poll for the exit. A caller writes the input, closes it,
 * waits, and then reads the output, as run_child does.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumo::testing {

namespace {

// Inherited variables named in the changes are left out first, then those with a value are added,
// so no name appears twice. With A=1 and B=2 inherited, the changes A to 3 and B to nullopt leave
// just A=3.
std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (!changes.contains(name)) entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : changes)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const EnvChanges& env) {
  // A child that ends before reading its input must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // Index 0 is the end to read from, 1 the end to write to. Close-on-exec keeps the test's ends
  // out of the child: holding the write end of its own input, it would never see that input end.
  // The copies dup2 makes on 0, 1 and 2 do stay open.
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into argv_text, which must not change from here until the spawn.
  std::vector<char*> argv;
  for (auto& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> envp;
  for (auto& entry : env_text)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The child has its own copies now. Were the test to keep out[1] or err[1] open, the readers
  // would never reach the end of the streams.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // A constructor that throws gets no destructor call, so the remaining ends are closed here.
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("posix_spawn failed: " + program.string());
  }
  m_pid = pid;
  m_stdin = in[1];
  // The descriptor is copied, as the array ends with the constructor; collect closes it.
  m_out_reader = std::thread([this, fd = out[0]] { collect(fd, m_out); });
  m_err_reader = std::thread([this, fd = err[0]] { collect(fd, m_err); });
}

ChildProcess::~ChildProcess() {
  close_stdin();
  // With m_exit set the process is already reaped, and its number may belong to another one.
  // Otherwise it is killed before the joins, because the readers finish only when the streams
  // close.
  if (!m_exit && m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_out_reader.joinable()) m_out_reader.join();
  if (m_err_reader.joinable()) m_err_reader.join();
}

void ChildProcess::collect(int fd, std::string& into) {
  char buffer[65536];
  while (true) {
    // Read without the lock, so that a quiet child does not block out() or the waits.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(m_mutex);
    into.append(buffer, static_cast<std::size_t>(n));
    m_changed.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(m_mutex);
  // Counted down after the last bytes are appended: at zero, both texts are complete.
  --m_streams_open;
  m_changed.notify_all();
}

// A pipe may take only part of the bytes, so the rest is written again. With SIGPIPE ignored, a
// child that has gone shows as a failed write and the rest is dropped.
void ChildProcess::write_stdin(std::string_view bytes) {
  while (!bytes.empty() && m_stdin >= 0) {
    ssize_t n = ::write(m_stdin, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child has gone
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ChildProcess::close_stdin() {
  if (m_stdin >= 0) ::close(m_stdin);
  m_stdin = -1;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  // A process can be reaped only once, so later calls answer from m_exit, where -1 stands for
  // killed or ended by a signal.
  if (m_exit) return *m_exit >= 0 ? m_exit : std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      m_exit = -1;
      return std::nullopt;
    }
    // Waiting for a real process: a short pause between looks, bounded by the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    std::unique_lock lock(m_mutex);
    // The exit can be seen before the readers have taken the last output. The extra wait is
    // bounded, since another process may have inherited the streams and hold them open.
    m_changed.wait_until(lock, deadline + std::chrono::seconds(5), [&] { return m_streams_open == 0; });
  }
  m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *m_exit >= 0 ? m_exit : std::nullopt;
}

bool ChildProcess::wait_for_out_lines(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] {
    // Closed streams also end the wait, as no more lines can come; the count is therefore checked
    // again afterwards.
    return static_cast<std::size_t>(std::count(m_out.begin(), m_out.end(), '\n')) >= count ||
           m_streams_open == 0;
  }) && static_cast<std::size_t>(std::count(m_out.begin(), m_out.end(), '\n')) >= count;
}

bool ChildProcess::wait_for_out_bytes(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, limit, [&] { return m_out.size() >= count || m_streams_open == 0; });
  return m_out.size() >= count;
}

std::string ChildProcess::out() const {
  std::lock_guard lock(m_mutex);
  return m_out;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(m_mutex);
  return m_err;
}

RunResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const EnvChanges& env, std::string_view input) {
  ChildProcess child(program, args, env);
  child.write_stdin(input);
  // Closed before the wait, so that a child reading to the end of its input can finish.
  child.close_stdin();
  auto code = child.wait();
  return {code, child.out(), child.err()};
}

}  // namespace lumo::testing
