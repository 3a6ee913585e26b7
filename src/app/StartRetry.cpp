/*
 * Hands a failed start on to one new process. The answer of start_retry_check is what
 * start_with_retry expects as second_try, and relaunch_program sets the variable that makes it
 * true in the new process. A second try never relaunches, so the chain ends there.
 */
#include "app/StartRetry.h"

#include "app/Restart.h"

#include "base/Log.h"
#include "platform/Environment.h"
#include "platform/ErrorLog.h"
#include "platform/ProcessCommand.h"
#include "platform/ProcessInfo.h"
#include "platform/StartFailure.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::app {

bool start_retry_check(base::Clock& clock, base::Logger& log, std::chrono::nanoseconds wait) {
  if (!platform::take_env_value(kStartRetryVar)) return false;
  log.line(fmt::format("[lumo] start: the first try failed; trying again in {} s", kStartRetryWait.count()));
  clock.sleep_for(wait);
  return true;
}

int start_with_retry(const StartRetryParts& parts, std::string_view error, bool second_try) {
  parts.log.line(fmt::format("[lumo] start failed: {}", error));
  // Recorded before the message box, which holds this process until it is closed.
  platform::write_error_log(parts.home, parts.clock, "start",
                            fmt::format("Lumo couldn't start{}: {}", second_try ? " (the second try)" : "", error));
  const bool at_login = parts.at_login;
  if (second_try) {
    if (at_login)
      parts.log.line("[lumo] start failed at login: recorded, no message");
    else
      parts.desktop.show_failure(error);
    return 1;
  }
  // Once the new process is started, this one shows nothing: the second try reports its own
  // failure. If none could be started there is no second try, so the user is told here, except at
  // login.
  if (auto started = parts.desktop.relaunch(parts.args); !started) {
    platform::write_error_log(parts.home, parts.clock, "start",
                              fmt::format("couldn't try again: {}", started.error().message()));
    if (!at_login) parts.desktop.show_failure(error);
  }
  return 1;
}

Result<void> ProgramStartRetry::relaunch(std::span<const std::string> args) {
  return relaunch_program(args);
}

void ProgramStartRetry::show_failure(std::string_view error) {
  platform::show_start_failure(error, m_log);
}

Result<void> relaunch_program(std::span<const std::string> args) {
  auto program = platform::current_program_path();
  if (!program) return Error("the program's own path can't be read");
  platform::ProcCommand command = restart_command(*program, args);
  command.env(kStartRetryVar, "1");
  // A failed spawn returns its error from here, and start_with_retry records it as "couldn't try
  // again".
  TRY(platform::spawn_detached(command));
  return {};
}

}  // namespace lumo::app
