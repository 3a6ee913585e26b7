// Helpers for the tests that start real processes: the fake scripts, bounded waits on real
// processes, and reading a child's first line.
#pragma once

#include "CaptureLogger.h"
#include "Eventually.h"
#include "base/Clock.h"
#include "platform/ProcessCommand.h"
#include "platform/ProcessHandle.h"
#include "platform/ProgramContext.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumo::testing {

inline std::filesystem::path fake(std::string_view name) {
  return std::filesystem::path(LUMO_FAKES_DIR) / "processes" / name;
}

// Whether the process with this pid and start time still runs.
inline bool runs(platform::Pid pid, platform::StartTime start) {
  auto entry = platform::read_process_entry(pid);
  return entry && entry->start == start && entry->running();
}

inline bool gone(platform::Pid pid, platform::StartTime start) {
  return !runs(pid, start);
}

// The child's first line of standard output, read within `limit`; empty when none came.
inline std::string read_line(platform::File& pipe,
                             std::chrono::milliseconds limit = lumo::testing::kEventuallyLimit) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd item{pipe.fd(), POLLIN, 0};
    if (::poll(&item, 1, static_cast<int>(left.count())) <= 0) return "";
    char c;
    if (::read(pipe.fd(), &c, 1) != 1) return line;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// The pids after "ready" in a line like "ready 12 13 14".
inline std::vector<platform::Pid> ready_pids(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  std::vector<platform::Pid> pids;
  platform::Pid pid;
  while (in >> pid)
    pids.push_back(pid);
  return pids;
}

// A program context for a test: the given rules, variables and search path, no login
// environment unless `login` names its files, and no pinned git. The probes that lookups run
// (npm's prefix) are real processes, so they run on real time; notes go to a logger of the
// test program's own.
// The logger of the contexts made here; it lasts as long as the test program.
inline CaptureLogger& context_log() {
  static CaptureLogger* log = new CaptureLogger();
  return *log;
}

// Starts the test program's children's thread, once, as a program's entry does: it lasts as long
// as the program, and the children it collects and starts are real, on real time.
inline void start_test_child_thread() {
  platform::start_child_thread(base::Clock::system(), context_log());
}

inline platform::ProgramContext test_context(platform::SearchRules rules, std::string search_path,
                                             std::map<std::string, std::string, std::less<>> env = {},
                                             std::optional<std::filesystem::path> home = std::nullopt,
                                             std::filesystem::path login_system = "/nonexistent/environment",
                                             std::filesystem::path login_user = {}) {
  return platform::ProgramContext{
      std::move(rules),
      platform::EnvVars::of(std::move(env)),
      std::move(search_path),
      std::move(home),
      platform::LoginEnvironment(std::move(login_system), std::move(login_user), base::Clock::system()),
      nullptr,
      &base::Clock::system(),
      &context_log()};
}

}  // namespace lumo::testing
