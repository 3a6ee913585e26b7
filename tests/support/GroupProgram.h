// A program started in a process group of its own, its output in two files: ending the group ends
// whatever the program started (a D-Bus session, its keyring, the application under it).
#pragma once

#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumo::testing {

class GroupProgram {
 public:
  GroupProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& out,
               const std::filesystem::path& err)
      : m_out(out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args, envp;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawnp(&m_pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  GroupProgram(const GroupProgram&) = delete;
  GroupProgram& operator=(const GroupProgram&) = delete;
  ~GroupProgram() { stop(std::chrono::seconds(20)); }

  bool started() const { return m_pid > 0; }
  // Started and not yet ended.
  bool running() { return m_pid > 0 && !exited(); }
  pid_t pid() const { return m_pid; }

  // Waits for the leader to end by itself; its wait status, none when `limit` passes first.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (m_pid > 0 && !exited() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return m_status;
  }

  // The first whole line of its standard output that begins with `prefix`; none when it ends or
  // `limit` passes first.
  std::optional<std::string> line_starting(std::string_view prefix, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      std::istringstream out(read_text(m_out));
      for (std::string line; std::getline(out, line);)
        if (line.starts_with(prefix) && !out.eof()) return line;
      if (exited()) return std::nullopt;
      // Waits for the program's own start, which writes the file; nothing of the test's is timed.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // SIGTERM to the group, SIGKILL after `limit`; the leader's wait status.
  std::optional<int> stop(std::chrono::milliseconds limit) {
    if (m_pid <= 0) return m_status;
    ::kill(-m_pid, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!exited() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!m_status) {
      ::kill(-m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
    ::kill(-m_pid, SIGKILL);  // what the leader left behind (the bus, the keyring daemon)
    m_pid = -1;
    return m_status;
  }

 private:
  bool exited() {
    if (m_status) return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
    return m_status.has_value();
  }

  std::filesystem::path m_out;
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

}  // namespace lumo::testing
