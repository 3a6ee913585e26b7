/*
 * Keeps arrival times in one map under a mutex, where reading an entry also removes it.
 */
#include "voice/live/ToolCallStarts.h"

namespace lumo::voice::live {

namespace {

constexpr std::size_t kMaxCallStarts = 200;

}  // namespace

void ToolCallStarts::note_call(std::string id, std::uint64_t now_ms) {
  std::lock_guard lock(m_lock);
  // The table can reach 201 ids; the next call empties it and leaves only its own.
  if (m_started.size() > kMaxCallStarts) m_started.clear();
  m_started[std::move(id)] = now_ms;
}

std::optional<std::uint64_t> ToolCallStarts::take(std::string_view id) {
  std::lock_guard lock(m_lock);
  const auto found = m_started.find(std::string(id));
  if (found == m_started.end()) return std::nullopt;
  const std::uint64_t at = found->second;
  m_started.erase(found);
  return at;
}

}  // namespace lumo::voice::live
