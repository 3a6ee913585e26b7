// Short-lived probe commands of the agent registry: an agent's program asked for its version or
// its sign-in state, run hidden in a job of its own with a time limit, and the version text read
// from what it printed.
#pragma once

#include "base/Result.h"
#include "platform/ProcessCommand.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::platform {
struct ProgramContext;
}

namespace lumo::harness {

// What one finished probe command gave.
struct ProbeOutput {
  std::string stdout_text;  // read as UTF-8 (bad bytes as U+FFFD), then trimmed
  std::string stderr_text;
  std::optional<int> code;  // none when it was stopped at its time limit (or a signal ended it)
  bool success = false;     // the exit code is 0
  bool timed_out = false;
};

// Runs `program` (resolved as program resolution does) with `args`, standard input empty, in a
// job of its own; at `limit` the whole job is ended. After the command exits its output is read
// for at most 300 ms more. `env` is set over the children's environment. Waits go through the
// context's clock. Errors: the command could not be started.
Result<ProbeOutput> run_probe_command(const platform::ProgramContext& context, std::string_view program,
                                      std::span<const std::string> args, std::chrono::nanoseconds limit,
                                      const platform::EnvPairs& env = {});

// The first line of a text: up to the first line feed, a carriage return before it dropped,
// trimmed.
std::string first_line_of(std::string_view text);

inline constexpr std::chrono::seconds kVersionProbeLimit{5};

// What "<program> --version" said: the version text (none when it printed nothing), or why it
// failed: "couldn't start (...)", "didn't answer in 5 s" or "exited with code N: <detail>".
struct VersionOutput {
  std::optional<std::string> version;
  std::optional<std::string> failure;
};
VersionOutput program_version_output(const platform::ProgramContext& context, const std::string& program,
                                     const platform::EnvPairs& env = {});

}  // namespace lumo::harness
