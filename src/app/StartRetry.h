// A start that fails is tried once more by a new process, which waits a little first: only when
// that second try fails too is the user told, and not even then when the system started Lumo at
// login. LUMO_START_RETRY links the two processes.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "base/Result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::app {

inline constexpr std::string_view kStartRetryVar = "LUMO_START_RETRY";
inline constexpr std::chrono::seconds kStartRetryWait{4};

// Run first of all: whether this process is the second try (LUMO_START_RETRY present, with any
// value). The mark is removed from the environment, so no child inherits it, and the second try
// waits `wait` (the logged wait is always the 4 seconds) before anything is built.
bool start_retry_check(base::Clock& clock, base::Logger& log, std::chrono::nanoseconds wait = kStartRetryWait);

// The new process and the message box, as a failed start reaches them.
class StartRetryDesktop {
 public:
  virtual ~StartRetryDesktop() = default;
  // Starts the program again with the same arguments and LUMO_START_RETRY=1, not waited for.
  virtual Result<void> relaunch(std::span<const std::string> args) = 0;
  // Shows the start-failure message box and returns once it is closed.
  virtual void show_failure(std::string_view error) = 0;
};

// This program started again (relaunch_program) and the system's message box.
class ProgramStartRetry final : public StartRetryDesktop {
 public:
  explicit ProgramStartRetry(base::Logger& log) : m_log(log) {}
  Result<void> relaunch(std::span<const std::string> args) override;
  void show_failure(std::string_view error) override;

 private:
  base::Logger& m_log;
};

// What a failed start reaches: the error log, the new process and the message box.
struct StartRetryParts {
  // The command line, program path first.
  std::span<const std::string> args;
  // Started at login ("--login"): a failure then shows no message.
  bool at_login = false;
  std::optional<std::filesystem::path> home;
  base::Clock& clock;
  base::Logger& log;
  StartRetryDesktop& desktop;
};

// The build failed with `error`: logged, recorded in the error log with the source "start", then
// tried again in a new process (first try) or told to the user (second try, unless at login). The
// exit code the process ends with: always 1.
int start_with_retry(const StartRetryParts& parts, std::string_view error, bool second_try);

// The program file this process runs, started again in a session of its own with its arguments
// passed on byte for byte and LUMO_START_RETRY=1 over the inherited environment and streams.
Result<void> relaunch_program(std::span<const std::string> args);

}  // namespace lumo::app
