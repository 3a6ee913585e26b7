// Reading an agent's JSON-lines history from a byte position on, one complete line at a time.
// The agent may be writing the file while it is read: a last piece without its line feed is left
// for the next read, so the position handed back is always the end of a complete line.
#pragma once

#include "base/Clock.h"
#include "platform/FileAccess.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumo::harness {

class HistoryLineReader {
 public:
  // Opens the file (the retrying open) and starts at `offset` when that is not beyond the file's
  // size, else at 0. nullopt when the file can't be opened.
  static std::optional<HistoryLineReader> open(const std::filesystem::path& path,
                                               std::optional<std::uint64_t> offset, base::Clock& clock);

  // The next complete line with its line feed, bytes that are not UTF-8 replaced by U+FFFD;
  // nullopt at the end of the file, at an unterminated last piece or on a read error.
  std::optional<std::string> next_line();
  // Where the reading started, and the end of the last line handed out.
  std::uint64_t start() const { return m_start; }
  std::uint64_t position() const { return m_position; }
  const platform::File& file() const { return m_file; }

 private:
  HistoryLineReader(platform::File file, std::uint64_t start);

  platform::File m_file;
  std::uint64_t m_start = 0;
  std::uint64_t m_position = 0;
  std::uint64_t m_read_at = 0;  // where the next block is read from
  std::string m_buffer;         // bytes read but not handed out yet
  bool m_ended = false;
};

}  // namespace lumo::harness
