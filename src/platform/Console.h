// The process's standard streams as the console programs use them: whole writes to standard
// output and standard error, block reads from standard input, and whether input is a terminal.
#pragma once

#include "base/Result.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace lumo::platform {

class WakeSignal;

enum class StdStream { Out, Err };

// Makes a write to a closed pipe fail with an error instead of ending the process, so a
// program whose reader has gone can go on (and end) in its own way.
void ignore_broken_pipe_signal();

// True when standard input is an interactive terminal (a pipe, a file or nothing is not).
bool stdin_is_terminal();

// Reads what standard input holds, at most `buffer.size()` bytes; 0 at its end. A read that a
// signal interrupted is tried again.
Result<std::size_t> read_stdin(std::span<char> buffer);
// The same, ending with 0 as soon as `wake` is raised, even while nothing comes in.
Result<std::size_t> read_stdin(std::span<char> buffer, const WakeSignal& wake);

// Writes all of `bytes`; a write that a signal interrupted or cut short is resumed.
Result<void> write_std_stream(StdStream stream, std::string_view bytes);

}  // namespace lumo::platform
