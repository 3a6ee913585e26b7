// Bodies of the threads that drain a child's standard output for a caller that waits elsewhere:
// one hands the output on line by line over a channel, the other keeps it whole.
#pragma once

#include "base/Channel.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/FileAccess.h"

#include <cstddef>
#include <memory>
#include <string>

namespace lumo::platform {

using LineChannel = base::Channel<std::string>;

// The most of a child's whole output that read_child_output keeps.
inline constexpr std::size_t kMaxChildOutput = 8 * 1024 * 1024;

// Reads `pipe` and sends each line, without its "\n" (or "\r\n"), over `lines`; bytes that are
// not UTF-8 are read as U+FFFD, and a line longer than kMaxChildLine (platform/PipeLines.h) is
// skipped with a line in `log`. A last line without a line end counts. Ends at the end of the
// output, at a read error, or once the receiver has closed the channel; then closes the pipe and
// the channel, which tells the receiver the output ended. `log` must outlive the reading.
void forward_child_lines(File pipe, const std::shared_ptr<LineChannel>& lines, base::Logger& log);

// The output of `pipe`, read to its end: its first `max_bytes` bytes (the rest is read and
// dropped, so the child never blocks on a full pipe). A read error ends the reading and keeps
// what was read. The pipe is closed.
std::string read_child_output(File pipe, std::size_t max_bytes = kMaxChildOutput);

// A thread that drains a child's output, owned by whoever started the child: stop() and the
// destructor wake the reading, even while a program the child left behind still holds the output
// open, and join the thread. Once woken, what was not read yet is dropped.
class OutputReader {
 public:
  // Sends the lines of `pipe` over `lines` on a thread named `name`, as forward_child_lines does
  // (the channel is closed at the end, and when woken).
  static Result<OutputReader> forward_lines(std::string name, File pipe, std::shared_ptr<LineChannel> lines,
                                            base::Logger& log);
  // Reads `pipe` whole on a thread named `name`, as read_child_output does, and sends what it read
  // over `output` once (nothing when woken first), then closes it.
  static Result<OutputReader> read_whole(std::string name, File pipe,
                                         std::shared_ptr<base::Channel<std::string>> output, base::Logger& log);

  OutputReader();
  OutputReader(OutputReader&&) noexcept;
  OutputReader& operator=(OutputReader&&) noexcept;
  ~OutputReader();

  // Wakes the reading and waits for its thread; a second call does nothing.
  void stop();

 private:
  struct State;
  explicit OutputReader(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace lumo::platform
