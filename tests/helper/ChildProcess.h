// A real child process for the helper's tests: a program started with its own argument vector
// and environment changes, its standard input a pipe the test writes, its two output streams
// collected as they come. Every wait is bounded; a child still running at the end is killed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::testing {

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
 public:
  // argv[0] is `program` itself, so the child sees the name it was started by.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const EnvChanges& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write_stdin(std::string_view bytes);
  void close_stdin();

  // The exit code once the child has ended and its output is read; nullopt when it has not
  // ended within `limit` (it is killed then) or ended by a signal.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // True once standard output holds at least `count` line feeds, within `limit`.
  bool wait_for_out_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // True once standard output holds at least `count` bytes, within `limit`.
  bool wait_for_out_bytes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::string out() const;
  std::string err() const;
  int pid() const { return m_pid; }

 private:
  void collect(int fd, std::string& into);

  int m_pid = -1;
  int m_stdin = -1;
  std::thread m_out_reader;
  std::thread m_err_reader;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_out;
  std::string m_err;
  int m_streams_open = 2;
  std::optional<int> m_exit;
};

// The outcome of a run that needs nothing from the test while it runs.
struct RunResult {
  std::optional<int> code;
  std::string out;
  std::string err;
};
RunResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const EnvChanges& env = {}, std::string_view input = {});

}  // namespace lumo::testing
