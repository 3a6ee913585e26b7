// Starting a program for the process tests: argv and environment given whole, standard output
// and error captured, every wait bounded.
#pragma once

#include "Eventually.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumo::testing {

class Child {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // "NAME=value"; empty: this process's environment
    bool own_process_group = false;
  };

  explicit Child(const Options& options) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.own_process_group) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> argv, envp;
    for (auto& a : options.argv)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : options.env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int rc = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(),
                           options.env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    m_out = out[0];
    m_err = err[0];
    if (rc != 0) {
      m_pid = -1;
      m_spawn_error = rc;
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      wait(lumo::testing::kEventuallyLimit);
    }
    if (m_out >= 0) ::close(m_out);
    if (m_err >= 0) ::close(m_err);
  }

  pid_t pid() const { return m_pid; }
  bool started() const { return m_pid > 0; }
  // The errno of a failed start.
  int spawn_error() const { return m_spawn_error; }

  // Reads standard output until it holds a whole line; the line, or nullopt at the deadline.
  std::optional<std::string> first_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_stdout.find('\n') == std::string::npos) {
      if (!pump(deadline)) return std::nullopt;
    }
    return m_stdout.substr(0, m_stdout.find('\n'));
  }

  // Reads standard error until it holds `text`; false at the deadline.
  bool wait_for_err(std::string_view text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_stderr.find(text) == std::string::npos) {
      if (!pump(deadline)) return false;
    }
    return true;
  }

  // Waits for the exit; the wait status, or nullopt at the deadline.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_status) {
      int status = 0;
      pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_status = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pump(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    }
    while (pump(std::chrono::steady_clock::now())) {
    }
    return m_status;
  }

  // The exit code of a process that ended by itself; -1 otherwise.
  static int exit_code(std::optional<int> status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  const std::string& out() const { return m_stdout; }
  const std::string& err() const { return m_stderr; }

 private:
  // Reads what the pipes have until `deadline`; false when nothing more can come in time.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = ::poll(fds, 2, static_cast<int>(std::max<long>(0, left.count())));
    if (ready <= 0) return false;
    bool any = false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? m_stdout : m_stderr).append(buffer, static_cast<std::size_t>(n));
        any = true;
      }
    }
    return any;
  }

  pid_t m_pid = -1;
  int m_spawn_error = 0;
  int m_out = -1;
  int m_err = -1;
  std::string m_stdout;
  std::string m_stderr;
  std::optional<int> m_status;
};

}  // namespace lumo::testing
