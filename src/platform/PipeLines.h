// Lines read from a child's pipe, every reader with a cap on a line's length: the splitting of
// bytes into lines, and the blocking read of a pipe to its end that hands each line on.
#pragma once

#include "base/Log.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lumo::platform {

// The cap when a reader names none: a protocol message of the coding agents is far smaller.
inline constexpr std::size_t kMaxChildLine = 8 * 1024 * 1024;

// What becomes of a line longer than the cap. Skipped whole, with a log line, where a piece of a
// line means nothing (a protocol's messages); cut into pieces of at most the cap, none of them
// splitting a UTF-8 sequence, where the text is shown to people (a script's output).
enum class LongLine { Skip, Cut };

struct LineCap {
  std::size_t max_bytes = kMaxChildLine;
  LongLine longer = LongLine::Skip;
  // The log line written for each skipped line; empty for
  // "[lumo] skipped a line of a child's output longer than <max_bytes> bytes".
  std::string skipped_note;
};

// Takes one line; false to stop the reading.
using LineSink = std::function<bool(std::string line)>;

// Bytes in, lines out: each without its "\n" (or "\r\n"), bytes that are not UTF-8 read as
// U+FFFD, and a line over the cap skipped or cut as the cap says.
class LineSplitter {
 public:
  LineSplitter(LineCap cap, base::Logger& log);

  // Hands on each line that `bytes` completes; false once `on_line` has stopped the reading.
  bool feed(std::string_view bytes, const LineSink& on_line);
  // Hands on a last line that has no line end; false when `on_line` stopped the reading.
  bool finish(const LineSink& on_line);

 private:
  bool hand_on(std::string_view line, const LineSink& on_line);

  LineCap m_cap;
  base::Logger& m_log;
  std::string m_pending;    // the start of the line being read
  bool m_skipping = false;  // the line being read is over the cap: its bytes go up to its line end
};

enum class LinesEnd {
  Ended,    // the pipe's end: the last line counted even without a line end
  Stopped,  // `on_line` answered false
  Woken,    // `wake_fd` became readable; a last line without a line end is dropped
  Failed,   // a read or poll failed; what was read before counted
};

struct LinesRead {
  LinesEnd end = LinesEnd::Ended;
  int error = 0;  // the errno of a failed read or poll
};

// Reads the pipe `fd` to its end and hands each line to `on_line` on the calling thread, split as
// LineSplitter does. With a `wake_fd` (an eventfd or a pipe's read end), returns as soon as that
// becomes readable. The caller keeps both descriptors.
LinesRead read_pipe_lines(int fd, const LineSink& on_line, const LineCap& cap, base::Logger& log,
                          int wake_fd = -1);

}  // namespace lumo::platform
