// Child programs for the audio tests: a tool run to its end with its output captured, and a program
// kept running in the background. Every child is killed when this process dies (even by a crash or
// a test runner's kill) and when its handle goes, so no daemon or recorder outlives its test. The
// kernel kills a child when the thread that started it ends: start background programs from a
// thread that outlives them (the test's own).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace lumo::testing {

struct ToolOutput {
  // The exit code, 128 + the signal when a signal ended it, -1 when it could not start or ran
  // past its time.
  int status = -1;
  std::string out;
  std::string err;
  bool ok() const { return status == 0; }
};

// Runs `argv` (argv[0] looked up in PATH) with this process's environment plus `env_texts`
// ("NAME=value" each, replacing a variable of the same name) and waits for it, killing it after
// `limit`.
ToolOutput run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env_texts = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

// The full path of a program found in PATH; none when there is none.
std::optional<std::filesystem::path> find_program(const std::string& name);

class BackgroundTool {
 public:
  // Starts `argv` with standard input from /dev/null and standard output into `out_path` (or
  // /dev/null when empty); standard error goes to `err_path` when given, else to /dev/null.
  // Null when the program could not be started.
  static std::unique_ptr<BackgroundTool> start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env_texts = {},
                                               const std::filesystem::path& out_path = {},
                                               const std::filesystem::path& err_path = {});
  ~BackgroundTool();
  BackgroundTool(const BackgroundTool&) = delete;
  BackgroundTool& operator=(const BackgroundTool&) = delete;

  pid_t pid() const { return m_pid; }
  // True while the program runs.
  bool running();
  // Sends SIGTERM, waits up to `grace`, then SIGKILL; the exit status as in ToolOutput. Repeated
  // calls give the first status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(2));
  // Waits for the program to end by itself, up to `limit` (then stops it).
  int wait(std::chrono::milliseconds limit);

 private:
  BackgroundTool(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
  bool reap(int timeout_ms);

  pid_t m_pid = -1;
  int m_pidfd = -1;
  std::optional<int> m_status;
};

}  // namespace lumo::testing
