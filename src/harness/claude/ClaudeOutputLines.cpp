#include "harness/claude/ClaudeOutputLines.h"

#include "base/JsonSkim.h"
#include "base/Text.h"
#include "platform/PipeStreams.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

namespace lumo::harness {

namespace {

// The most one read takes. Batches are freed on the turn's thread; at this size two of them
// freed together stay below the allocator's trim threshold (128 KiB), so their pages are not
// handed back to the system only to be faulted in again by the next read (at 64 KiB a busy
// stream read at half the speed).
constexpr std::size_t kReadSize = 32 * 1024;

void log_skipped(base::Logger& log, std::size_t max_line) {
  log.line(fmt::format("[claude] an output line longer than {} MiB was skipped", max_line >> 20));
}

// Lines that leave the reader as they were read: no carriage return (the one before a line feed
// must go) and all UTF-8. Checked over the whole run at once: a line feed is never part of a
// longer UTF-8 sequence, so the run is UTF-8 exactly when each of its lines is.
bool reads_as_is(std::string_view lines) {
  return std::memchr(lines.data(), '\r', lines.size()) == nullptr && base::is_valid_utf8(lines);
}

// `lines` (each ended by a line feed) line by line: a line longer than `max_line` is skipped and
// logged, the carriage return before a line feed dropped, bytes that are not UTF-8 read as U+FFFD.
std::string mend_lines(std::string_view lines, std::size_t max_line, base::Logger& log) {
  std::string out;
  out.reserve(lines.size());
  while (!lines.empty()) {
    const std::size_t feed = lines.find('\n');
    std::string_view line = lines.substr(0, feed);
    lines.remove_prefix(std::min(lines.size(), feed + 1));
    if (line.size() > max_line) {
      log_skipped(log, max_line);
      continue;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (base::is_valid_utf8(line))
      out.append(line);
    else
      out.append(base::to_valid_utf8(line));
    out.push_back('\n');
  }
  return out;
}

}  // namespace

std::string_view ClaudeLines::line_at(std::size_t& at) const {
  std::size_t feed = text.find('\n', at);
  if (feed == std::string::npos) feed = text.size();
  const std::string_view line(text.data() + at, feed - at);
  at = feed + 1;
  return line;
}

bool read_claude_lines(platform::File& out, const std::function<bool(ClaudeLines lines)>& on_lines,
                       base::Logger& log, std::size_t max_line, const platform::WakeSignal* ended) {
  // The start of a line read before (`held` bytes), then the bytes of each new read. A read's whole
  // lines leave in one string: the block itself when they fill most of it (a new block takes the
  // rest), else a copy of just them; either way one allocation per batch.
  std::string block;
  std::size_t held = 0;
  bool oversized = false;  // the line being read is too long: its bytes go up to its line feed
  while (true) {
    std::size_t got = 0;
    block.resize_and_overwrite(held + kReadSize, [&](char* data, std::size_t) {
      const std::span<char> room(data + held, kReadSize);
      auto read = ended ? platform::read_pipe_to_empty(out, room, *ended) : platform::read_pipe(out, room);
      got = read ? *read : 0;
      return held + got;
    });
    if (got == 0) break;
    const std::size_t size = held + got;
    std::size_t start = 0;
    if (oversized) {
      const void* feed = std::memchr(block.data(), '\n', size);
      if (!feed) {
        held = 0;
        continue;
      }
      log_skipped(log, max_line);
      oversized = false;
      start = static_cast<std::size_t>(static_cast<const char*>(feed) - block.data()) + 1;
    }
    const std::size_t from = std::max(start, held);
    const void* last = ::memrchr(block.data() + from, '\n', size - from);
    if (!last) {
      if (start > 0) std::memmove(block.data(), block.data() + start, size - start);
      held = size - start;
      if (held > max_line) {
        oversized = true;
        held = 0;
      }
      continue;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(last) - block.data()) + 1;
    const std::string_view lines(block.data() + start, end - start);
    ClaudeLines batch;
    held = size - end;
    bool handed = false;
    if (lines.size() > max_line || !reads_as_is(lines)) {
      batch.text = mend_lines(lines, max_line, log);
    } else if (start == 0 && end >= kReadSize / 2) {
      std::string next;
      next.reserve(held + kReadSize);
      next.assign(block.data() + end, held);
      block.resize(end);
      batch.text = std::exchange(block, std::move(next));
      handed = true;
    } else {
      batch.text.assign(lines);
    }
    if (!handed) std::memmove(block.data(), block.data() + end, held);
    if (held > max_line) {
      oversized = true;
      held = 0;
    }
    if (!batch.text.empty() && !on_lines(std::move(batch))) return false;
  }
  if (oversized || held == 0) return true;
  block.resize(held);
  block.push_back('\n');
  return on_lines(ClaudeLines{mend_lines(block, max_line, log), false});
}

bool is_claude_init_line(std::string_view line) {
  if (line.find("\"init\"") == std::string_view::npos) return false;
  std::array<std::string_view, 2> values;
  if (base::json_pick_members(line, {"type", "subtype"}, values) != base::SkimResult::Object) return false;
  return base::json_string_equals(values[0], "system") && base::json_string_equals(values[1], "init");
}

bool has_claude_init_line(std::string_view text, std::size_t at) {
  static constexpr std::string_view kMark = "\"init\"";
  while (at < text.size()) {
    const void* hit = ::memmem(text.data() + at, text.size() - at, kMark.data(), kMark.size());
    if (!hit) return false;
    const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t before = text.rfind('\n', pos);
    const std::size_t begin = before == std::string_view::npos ? at : std::max(at, before + 1);
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (is_claude_init_line(text.substr(begin, end - begin))) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace lumo::harness
