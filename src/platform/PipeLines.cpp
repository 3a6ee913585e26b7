#include "platform/PipeLines.h"

#include "base/Text.h"

#include <fmt/format.h>

#include <utility>

namespace lumo::platform {

namespace {

// Where to cut `text` (longer than `max`) for a piece of at most `max` bytes: before a UTF-8
// sequence that the cut would split, unless that sequence is longer than a piece could hold.
std::size_t piece_end(std::string_view text, std::size_t max) {
  std::size_t cut = max;
  while (cut > 0 && cut > max - 4 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut == 0 ? max : cut;
}

}  // namespace

LineSplitter::LineSplitter(LineCap cap, base::Logger& log) : m_cap(std::move(cap)), m_log(log) {
  if (m_cap.max_bytes == 0) m_cap.max_bytes = 1;  // a cap of no bytes would cut forever
}

bool LineSplitter::hand_on(std::string_view line, const LineSink& on_line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return on_line(base::is_valid_utf8(line) ? std::string(line) : base::to_valid_utf8(line));
}

bool LineSplitter::feed(std::string_view bytes, const LineSink& on_line) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    if (!m_skipping) {
      if (m_pending.size() + piece.size() <= m_cap.max_bytes) {
        m_pending.append(piece);
      } else if (m_cap.longer == LongLine::Skip) {
        m_log.line(m_cap.skipped_note.empty()
                       ? fmt::format("[lumo] skipped a line of a child's output longer than {} bytes",
                                     m_cap.max_bytes)
                       : m_cap.skipped_note);
        m_pending.clear();
        m_skipping = true;
      } else {
        m_pending.append(piece);
        std::size_t at = 0;
        while (m_pending.size() - at > m_cap.max_bytes) {
          const std::string_view rest = std::string_view(m_pending).substr(at);
          const std::size_t cut = piece_end(rest, m_cap.max_bytes);
          if (!on_line(base::to_valid_utf8(rest.substr(0, cut)))) return false;
          at += cut;
        }
        m_pending.erase(0, at);
      }
    }
    if (feed == std::string_view::npos) break;
    bytes.remove_prefix(feed + 1);
    const bool skipped = m_skipping;
    m_skipping = false;
    if (!skipped && !hand_on(m_pending, on_line)) return false;
    m_pending.clear();
  }
  return true;
}

bool LineSplitter::finish(const LineSink& on_line) {
  const bool skipped = std::exchange(m_skipping, false);
  std::string last = std::exchange(m_pending, std::string());
  if (skipped || last.empty()) return true;
  return hand_on(last, on_line);
}

}  // namespace lumo::platform
