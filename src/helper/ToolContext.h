// What the helper's tools take from their surroundings: the two environment variables the app
// gives every agent, the clock, and the conditions that end a wait for the app's answer.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace lumo::helper {

struct HelperEnv {
  // `LUMO_DIR` (the project's data folder) and `LUMO_SESSION_DIR` (the chat's folder), each
  // only when it is set, valid UTF-8 and not empty.
  std::optional<std::string> lumo_dir;
  std::optional<std::string> session_dir;

  static HelperEnv from_process();
};

// A request that the app has not taken up after this long will never be: the app watches only
// the active project's request folder, reports new files at once (its polling fallback looks
// every 30 seconds) and looks for files that appeared while it was not watching only when it
// first watches the folder in a run. Waits
// without a deadline (questions, permission requests) withdraw their request then, so an agent
// never waits for ever on an app that is gone.
inline constexpr std::chrono::milliseconds kUntakenRequestLimit{60'000};

struct ToolContext {
  HelperEnv env;
  base::Clock& clock;
  // Set once standard input has ended (only the MCP server reads it line by line); a wait then
  // stops at its next poll. Null when nothing reads standard input that way.
  const std::atomic<bool>* stdin_closed = nullptr;
  // True once the processes that started the helper are gone: nobody is left to take the
  // answer. Empty: never.
  std::function<bool()> caller_gone;
  std::chrono::milliseconds untaken_limit = kUntakenRequestLimit;
};

// The helper writes nothing to standard error behind its tools' backs: the platform calls that
// log get this logger, which drops every line. Stateless, so sharing it is safe.
base::Logger& silent_logger();

// A check for ToolContext::caller_gone: true once any of this process's parents (the agent,
// the app) has ended. The parents are taken when it is made.
std::function<bool()> parents_gone_check();

}  // namespace lumo::helper
