// Bodies of the threads that drain a child's standard output for a caller that waits elsewhere:
// one hands the output on line by line over a channel, the other keeps it whole.
#pragma once

#include "base/Channel.h"
#include "base/Log.h"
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

}  // namespace lumo::platform
