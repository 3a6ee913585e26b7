#include "helper/StdinReader.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "helper/ToolValues.h"
#include "platform/Console.h"

#include <cstring>

namespace lumo::helper {

void stdin_reader_loop(const ByteReader& read, base::Channel<StdinLine>& lines, std::atomic<bool>& closed,
                       std::size_t limit) {
  std::string line;
  bool skipping = false;
  bool first = true;
  auto send = [&](StdinLine item) {
    if (first) {
      if (auto* text = std::get_if<std::string>(&item)) *text = strip_bom(std::move(*text));
      first = false;
    }
    return lines.send(std::move(item));
  };

  std::string buffer(kReadBlock, '\0');
  bool receiver_gone = false;
  while (!receiver_gone) {
    auto got = read(std::span<char>(buffer.data(), buffer.size()));
    if (!got || *got == 0) {
      // The last line loses a leading byte-order mark whether or not it is the first.
      if (got && !skipping && !line.empty()) send(strip_bom(base::to_valid_utf8(line)));
      break;
    }
    std::string_view block(buffer.data(), *got);
    while (!block.empty()) {
      auto newline = block.find('\n');
      std::string_view piece = block.substr(0, newline);
      if (!skipping) {
        if (line.size() + piece.size() > limit) {
          // Free the line at once: an over-long line is never held whole.
          std::string().swap(line);
          skipping = true;
        } else {
          line.append(piece);
        }
      }
      if (newline == std::string_view::npos) break;
      block.remove_prefix(newline + 1);
      bool sent = skipping ? send(DroppedLine{}) : send(base::to_valid_utf8(line));
      line.clear();
      skipping = false;
      if (!sent) {
        receiver_gone = true;
        break;
      }
    }
  }
  closed.store(true);
  lines.close();
}

StdinReaderThread::~StdinReaderThread() {
  wake.raise();
  if (thread.joinable()) thread.join();
}

StdinLines spawn_stdin_reader(base::Logger& log, ByteReader read) {
  StdinLines result{std::make_shared<base::Channel<StdinLine>>(), std::make_shared<std::atomic<bool>>(false),
                    std::make_unique<StdinReaderThread>()};
  if (!read) {
    // The reader outlives its thread, so the thread may keep the address of its wake.
    const platform::WakeSignal* wake = &result.reader->wake;
    read = [wake](std::span<char> buffer) { return platform::read_stdin(buffer, *wake); };
  }
  result.reader->thread = base::spawn_named(
      "stdin-reader",
      [read = std::move(read), lines = result.lines, closed = result.closed] {
        stdin_reader_loop(read, *lines, *closed);
      },
      log);
  return result;
}

std::string read_all_stdin() {
  std::string bytes;
  std::string buffer(64 * 1024, '\0');
  while (true) {
    auto got = platform::read_stdin(std::span<char>(buffer.data(), buffer.size()));
    if (!got || *got == 0) break;
    bytes.append(buffer.data(), *got);
  }
  return strip_bom(base::to_valid_utf8(bytes));
}

}  // namespace lumo::helper
