/*
 * Follows a terminal run by polling two small files in its folder. "pid" tells which process to
 * watch and "done" ends the watch with an exit code; "done" is looked at first in every round and
 * once more after the process is found gone. The reply goes the other way, as one file put in
 * place whole.
 */
#include "platform/TerminalRun.h"

#include "base/Clock.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"

#include <cstdint>
#include <optional>

namespace lumo::platform {

namespace {

// A marker file's whole number (optional sign, white space around it); nullopt when the file
// can't be read or holds anything else.
std::optional<std::int32_t> read_marker_number(const std::filesystem::path& file, base::Clock& clock) {
  auto text = read_bytes_retry(file, clock);
  if (!text) return std::nullopt;
  auto number = base::parse_signed_decimal(base::trim(*text));
  if (!number || *number < INT32_MIN || *number > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*number);
}

}  // namespace

std::optional<std::int32_t> read_terminal_done(const std::filesystem::path& folder, base::Clock& clock) {
  auto text = read_bytes_retry(folder / "done", clock);
  if (!text) return std::nullopt;
  auto number = base::parse_signed_decimal(base::trim(*text));
  // Unlike a bad "pid", a "done" that holds no usable number still means the run is over, so it
  // gives a failing code instead of nothing; "abc" and 3000000000 both give 1.
  if (!number || *number < INT32_MIN || *number > INT32_MAX) return 1;
  return static_cast<std::int32_t>(*number);
}

TerminalRunOutcome watch_terminal_run(const std::filesystem::path& folder, const std::function<bool(Pid)>& is_running,
                                      std::chrono::nanoseconds poll, std::chrono::nanoseconds start_limit,
                                      base::Clock& clock) {
  using Kind = TerminalRunOutcome::Kind;
  const base::MonoTime start = clock.mono_now();
  std::optional<Pid> pid;
  while (true) {
    if (auto code = read_terminal_done(folder, clock)) return {Kind::Finished, *code};
    if (pid) {
      if (!is_running(*pid)) break;
    } else if (auto read = read_marker_number(folder / "pid", clock)) {
      // A process already gone when its "pid" is first read may have been a very short command, so
      // this goes to the last look at "done", not to NeverStarted.
      if (!is_running(*read)) break;
      pid = *read;
    } else if (clock.mono_now() - start > start_limit) {
      return {Kind::NeverStarted, 0};
    }
    // Counted from the start of the watch, not from the moment "pid" appeared.
    if (clock.mono_now() - start > kTerminalRunLimit) return {Kind::Ended, 0};
    clock.sleep_for(poll);
  }
  // The process may write "done" and exit between this round's look at the file and the is_running
  // check; without this second look its exit code would be lost.
  if (auto code = read_terminal_done(folder, clock)) return {Kind::Finished, *code};
  return {Kind::Ended, 0};
}

void write_reply_file(const std::filesystem::path& folder, const std::vector<std::string>& lines,
                      base::Clock& clock, base::Logger& log) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  // The terminal's waiter times out without it.
  (void)write_file_atomic(folder / "reply", std::move(text), WriteAccess::Private, Durability::Buffered, clock, log);
}

}  // namespace lumo::platform
