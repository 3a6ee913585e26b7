// Bodies of the threads that drain a child's standard output for a caller that waits elsewhere:
// one hands the output on line by line over a channel, the other keeps it whole.
#pragma once

#include "base/Channel.h"
#include "platform/FileAccess.h"

#include <memory>
#include <string>

namespace lumo::platform {

using LineChannel = base::Channel<std::string>;

// Reads `pipe` through an 8 KiB buffer and sends each line, without its "\n" (or "\r\n"), over
// `lines`; bytes that are not UTF-8 are read as U+FFFD. A last line without a line end counts.
// Ends at the end of the output, at a read error, or once the receiver has closed the channel;
// then closes the pipe and the channel, which tells the receiver the output ended.
void forward_child_lines(File pipe, const std::shared_ptr<LineChannel>& lines);

// The whole output of `pipe`, read to its end; a read error ends the reading and keeps what was
// read. The pipe is closed.
std::string read_child_output(File pipe);

}  // namespace lumo::platform
