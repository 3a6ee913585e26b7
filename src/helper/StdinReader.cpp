/*
 * Turns the bytes of standard input into text, as one whole string or as bounded lines that a
 * thread sends through a channel. The loop reads blocks, cuts them at line feeds and holds at most
 * one partial line; when that line would pass the limit, its text is freed and the rest goes to a
 * small JSON scanner that keeps just the id. The thread shares the channel and the closed flag
 * through shared pointers, while the wake signal lives in the reader object, which raises it and
 * joins the thread before it goes.
 */
#include "helper/StdinReader.h"

#include "base/Text.h"
#include "base/Thread.h"
#include "helper/ToolValues.h"
#include "platform/Console.h"

#include <cstring>

namespace lumo::helper {

namespace {

// Follows a JSON text piece by piece, keeping nothing but the raw text of the top-level object's
// "id" member: a request too long to keep whole can still be answered by its id. A JSON-RPC
// client writes the id anywhere in the object, often after the parameters.
class TopLevelId {
 public:
  void feed(std::string_view text) {
    for (const char c : text)
      take(c);
  }
  const std::optional<std::string>& id() const { return m_id; }

 private:
  enum class Spot { None, BeforeKey, InKey, AfterKey, InValue };
  static constexpr std::size_t kMaxKey = 8;
  // Counts the raw text between the colon and the end of the value, spaces included: 256 bytes are
  // reported, 257 are not.
  static constexpr std::size_t kMaxId = 256;

  void keep(char c) {
    if (m_value.size() < kMaxId)
      m_value += c;
    else
      m_value_long = true;
  }
  // One step of the scanner. With {"a":{"id":1},"id":7} the inner id sits at depth 2 and changes
  // nothing; the outer one turns capturing on at its colon, the 7 is kept, and the closing brace
  // stores "7".
  void take(char c) {
    if (m_in_string) {
      if (m_capturing) keep(c);
      // The character after a backslash is used up here, so an escaped quote doesn't end the
      // string and its braces and commas stay text.
      if (m_escape) {
        m_escape = false;
      } else if (c == '\\') {
        m_escape = true;
      } else if (c == '"') {
        m_in_string = false;
        if (m_depth == 1 && m_spot == Spot::InKey) m_spot = Spot::AfterKey;
      } else if (m_depth == 1 && m_spot == Spot::InKey) {
        if (m_key.size() < kMaxKey)
          m_key += c;
        else
          m_key_long = true;
      }
      return;
    }
    // Must run before the keep below, or the comma or brace would become part of the value. The
    // depth test lets commas inside a nested array or object pass.
    if (m_depth == 1 && m_spot == Spot::InValue && (c == ',' || c == '}')) {
      if (m_capturing && !m_value_long) m_id = std::string(base::trim(m_value));
      m_capturing = false;
      if (c == ',') {
        m_spot = Spot::BeforeKey;
        return;
      }
    }
    if (m_capturing) keep(c);
    switch (c) {
      case '"':
        m_in_string = true;
        if (m_depth == 1 && m_spot == Spot::BeforeKey) {
          m_spot = Spot::InKey;
          m_key.clear();
          m_key_long = false;
        }
        break;
      case ':':
        if (m_depth == 1 && m_spot == Spot::AfterKey) {
          m_spot = Spot::InValue;
          m_capturing = m_key == "id" && !m_key_long;
          m_value.clear();
          m_value_long = false;
        }
        break;
      case '{':
      case '[':
        // Members count only in a top-level object: in [{"id":1}] the spot stays None and no id is
        // found.
        if (m_depth++ == 0) m_spot = c == '{' ? Spot::BeforeKey : Spot::None;
        break;
      case '}':
      case ']':
        if (m_depth > 0) --m_depth;
        break;
      default:
        break;
    }
  }

  std::size_t m_depth = 0;
  bool m_in_string = false;
  bool m_escape = false;
  Spot m_spot = Spot::None;
  std::string m_key;
  bool m_key_long = false;
  bool m_capturing = false;
  std::string m_value;
  bool m_value_long = false;
  std::optional<std::string> m_id;
};

}  // namespace

void stdin_reader_loop(const ByteReader& read, base::Channel<StdinLine>& lines, std::atomic<bool>& closed,
                       std::size_t limit) {
  std::string line;
  bool skipping = false;
  // The dropped line's id, read as it passes.
  TopLevelId dropped_id;
  bool first = true;
  auto send = [&](StdinLine item) {
    // A dropped line uses up the first turn too, so a mark on the line after it stays.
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
        // Tested before appending, so the held line never grows past the limit. With a limit of
        // 10, 8 bytes held and 3 arriving drop the line, while 2 arriving still fit.
        if (line.size() + piece.size() > limit) {
          // Free the line at once: an over-long line is never held whole.
          dropped_id = TopLevelId();
          dropped_id.feed(line);
          std::string().swap(line);
          skipping = true;
        } else {
          line.append(piece);
        }
      }
      if (skipping) dropped_id.feed(piece);
      // No line feed in the rest of the block: the piece is already held or scanned, and the line
      // goes on with the next read.
      if (newline == std::string_view::npos) break;
      block.remove_prefix(newline + 1);
      // Converted as a whole line, because a multi-byte character may be split between two blocks
      // and would look broken in each.
      bool sent = skipping ? send(DroppedLine{dropped_id.id()}) : send(base::to_valid_utf8(line));
      line.clear();
      skipping = false;
      if (!sent) {
        receiver_gone = true;
        break;
      }
    }
  }
  // Set before the channel closes, so a receiver that finds the channel closed can already see the
  // flag.
  closed.store(true);
  lines.close();
}

StdinReaderThread::~StdinReaderThread() {
  // The wake has to come before the join, which would otherwise wait for a read that may get no
  // more input.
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
