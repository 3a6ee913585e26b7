/*
 * Hands out a file's lines from a start offset, reading blocks into a buffer and cutting them at
 * line feeds. The read offset runs ahead of the reported position by exactly the bytes still
 * buffered. The first empty or failed read ends the reader for good, even if the file grows
 * afterwards.
 */
#include "harness/histories/HistoryLineReader.h"

#include "base/Text.h"
#include "platform/FileReading.h"

#include <utility>

namespace lumo::harness {

namespace {

constexpr std::size_t kBlockSize = 8192;

}  // namespace

HistoryLineReader::HistoryLineReader(platform::File file, std::uint64_t start)
    : m_file(std::move(file)), m_start(start), m_position(start), m_read_at(start) {}

std::optional<HistoryLineReader> HistoryLineReader::open(const std::filesystem::path& path,
                                                         std::optional<std::uint64_t> offset, base::Clock& clock) {
  auto file = platform::open_read_retry(path, clock);
  if (!file) return std::nullopt;
  std::uint64_t start = 0;
  if (auto meta = platform::file_metadata(*file); meta && offset && *offset <= meta->size) start = *offset;
  return HistoryLineReader(std::move(*file), start);
}

std::optional<std::string> HistoryLineReader::next_line() {
  std::size_t scanned = 0;
  while (true) {
    const std::size_t end = m_buffer.find('\n', scanned);
    if (end != std::string::npos) {
      std::string line = m_buffer.substr(0, end + 1);
      m_buffer.erase(0, end + 1);
      // Counts the raw bytes before the repair below, which can lengthen the line: one bad byte
      // becomes the three bytes of U+FFFD.
      m_position += line.size();
      if (!base::is_valid_utf8(line)) line = base::to_valid_utf8(line);
      return line;
    }
    if (m_ended) return std::nullopt;
    // The bytes buffered so far hold no line feed, so the next search begins at the new block.
    scanned = m_buffer.size();
    char block[kBlockSize];
    auto got = platform::read_at(m_file, m_read_at, block, sizeof block);
    if (!got || *got == 0) {
      m_ended = true;
      return std::nullopt;
    }
    m_read_at += *got;
    m_buffer.append(block, *got);
  }
}

}  // namespace lumo::harness
