// Standard input as the helper reads it: whole, for the command-line tools, or line by line on
// a reader thread for the MCP server, with each line bounded so one message can't take all
// memory.
#pragma once

#include "base/Channel.h"
#include "base/Forward.h"
#include "base/Result.h"
#include "platform/WakeSignal.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>

namespace lumo::helper {

inline constexpr std::size_t kLineLimit = 16 * 1024 * 1024;  // bytes, line feed not counted
inline constexpr std::size_t kReadBlock = 8192;

// A line longer than the limit: it was skipped, not kept, except for the "id" member of the JSON
// object it holds (its JSON text, when short), so that its sender can still be answered.
struct DroppedLine {
  std::optional<std::string> id;
  bool operator==(const DroppedLine&) const = default;
};
// One line's text (UTF-8, broken bytes replaced, without its line feed), or the dropped marker.
using StdinLine = std::variant<std::string, DroppedLine>;

// Reads up to the span's size; 0 at the end of input.
using ByteReader = std::function<Result<std::size_t>(std::span<char>)>;

// The reader thread of spawn_stdin_reader, woken and joined as it goes: a read of standard input
// that waits for more ends at once (an injected reader is waited for as it is).
struct StdinReaderThread {
  StdinReaderThread() = default;
  StdinReaderThread(const StdinReaderThread&) = delete;
  StdinReaderThread& operator=(const StdinReaderThread&) = delete;
  ~StdinReaderThread();

  platform::WakeSignal wake;
  std::thread thread;
};

struct StdinLines {
  std::shared_ptr<base::Channel<StdinLine>> lines;
  // Set once the reader has ended (end of input or a read error); never cleared.
  std::shared_ptr<std::atomic<bool>> closed;
  // The reader, ended with these lines.
  std::unique_ptr<StdinReaderThread> reader;
};

// Starts the reader thread on `read` (standard input when not given) and returns at once. The
// thread ends at the end of input, or when the lines go. A fault that escapes it is written to
// `log`, which must outlive the lines.
StdinLines spawn_stdin_reader(base::Logger& log, ByteReader read = {});

// The reader thread's body: sends each line, the dropped marker for each over-long line, and a
// last line without a line feed unless it is empty; a leading byte-order mark is removed from
// the first line only. A read error ends it like the end of input, without the pending line.
// However it ends, it sets `closed` and then closes the channel.
void stdin_reader_loop(const ByteReader& read, base::Channel<StdinLine>& lines, std::atomic<bool>& closed,
                       std::size_t limit = kLineLimit);

// All of standard input as text (broken UTF-8 replaced, one leading byte-order mark removed); a
// read error keeps what was read before it.
std::string read_all_stdin();

}  // namespace lumo::helper
