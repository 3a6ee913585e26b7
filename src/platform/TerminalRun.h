// Following a command that runs in an external terminal window through its marker folder, and
// answering that window. The window writes the command's process id to "pid" when it starts and
// its exit code to "done" when it ends; Lumo answers it through "reply".
#pragma once

#include "base/Forward.h"
#include "platform/ProcessHandle.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumo::platform {

struct TerminalRunOutcome {
  enum class Kind {
    Finished,      // "done" gave the exit code
    Ended,         // the process is gone, or three hours passed, and there is no "done"
    NeverStarted,  // no usable "pid" within the start limit
  };
  Kind kind = Kind::Ended;
  int code = 0;  // the exit code when Finished
  bool operator==(const TerminalRunOutcome&) const = default;
};

// How long a watched run may go on at most.
inline constexpr std::chrono::hours kTerminalRunLimit{3};

// The exit code the window recorded in "done", read once: none while the file is missing or can't
// be read; a text that is no 32-bit whole number counts as 1 (the window writes "done" by a
// rename, so it is never seen half-written).
std::optional<std::int32_t> read_terminal_done(const std::filesystem::path& folder, base::Clock& clock);

// Watches the marker folder every `poll` until "done" is there (Finished, see read_terminal_done), the
// process named by "pid" no longer runs by `is_running` (Ended, unless "done" turned up), no
// "pid" was readable within `start_limit` (NeverStarted), or three hours passed (Ended).
TerminalRunOutcome watch_terminal_run(const std::filesystem::path& folder, const std::function<bool(Pid)>& is_running,
                                      std::chrono::nanoseconds poll, std::chrono::nanoseconds start_limit,
                                      base::Clock& clock);

// Writes the lines, joined with CR LF and no final line break, to "reply" in the folder, replacing
// it whole (the window never reads a part of it). Failures are ignored.
void write_reply_file(const std::filesystem::path& folder, const std::vector<std::string>& lines,
                      base::Clock& clock, base::Logger& log);

}  // namespace lumo::platform
