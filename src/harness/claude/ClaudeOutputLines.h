// Reading a Claude Code process's output lines: blocks read from its pipe become batches of whole
// lines (one string each, so a burst of output costs one allocation, not one per line), and the
// test for the init line that a parked process writes when it begins a turn by itself.
#pragma once

#include "base/Log.h"
#include "platform/FileAccess.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lumo::platform {
class WakeSignal;
}  // namespace lumo::platform

namespace lumo::harness {

// A longer output line is skipped whole (logged), so one runaway line can't take all memory.
inline constexpr std::size_t kMaxClaudeLine = 32 * 1024 * 1024;

// Whole output lines read together, or the end mark. Each line in `text` ends with a line feed
// that is not part of it; a carriage return before it is gone, and bytes that are not UTF-8 read
// as U+FFFD.
struct ClaudeLines {
  std::string text;
  bool end = false;

  // The line that starts at `at` (< text.size()), moving `at` past its line feed.
  std::string_view line_at(std::size_t& at) const;
};

// Reads `out` to its end and hands the whole lines of each read to `on_lines` as one batch (a last
// line without a line feed comes alone at the end); `on_lines` answers false to stop at once. A
// line longer than `max_line` bytes is skipped whole and logged. Once `ended` is raised (the
// process has exited) the output ends where the pipe is empty, even while a program the process
// started still holds it open. False when `on_lines` stopped the reading.
bool read_claude_lines(platform::File& out, const std::function<bool(ClaudeLines lines)>& on_lines,
                       base::Logger& log, std::size_t max_line = kMaxClaudeLine,
                       const platform::WakeSignal* ended = nullptr);

// A Claude Code system init line: `"init"` appears, and it parses as type "system", subtype "init".
bool is_claude_init_line(std::string_view line);
// Whether one of the lines of `text` (each ended by a line feed) is an init line, from `at` on.
bool has_claude_init_line(std::string_view text, std::size_t at = 0);

}  // namespace lumo::harness
