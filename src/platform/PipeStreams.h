// Reading and writing the pipes of a started child piece by piece, for callers that stream a
// child's output while another thread feeds its input.
#pragma once

#include "base/Result.h"
#include "platform/FileAccess.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace lumo::platform {

class WakeSignal;

// Reads what the pipe holds, at most `buffer.size()` bytes; 0 at its end. A read that a signal
// interrupted is tried again.
Result<std::size_t> read_pipe(File& pipe, std::span<char> buffer);
// The same, ending with 0 as soon as `wake` is raised, even while the pipe stays open and empty
// (a program that outlived the child may hold its other end).
Result<std::size_t> read_pipe(File& pipe, std::span<char> buffer, const WakeSignal& wake);
// The same, but what the pipe holds is read first: once `ended` is raised (the child has exited)
// the reading ends with 0 as soon as the pipe is empty, though a program the child started may
// hold its other end open for good. Nothing the child wrote before it exited is lost.
Result<std::size_t> read_pipe_to_empty(File& pipe, std::span<char> buffer, const WakeSignal& ended);

// Writes all of `bytes` to the pipe. A reader that has gone gives a broken-pipe error instead of
// a signal that would end the process.
Result<void> write_pipe_all(File& pipe, std::string_view bytes);

}  // namespace lumo::platform
