/*
 * Keeps counted marks and single claims under one mutex, so that a chat is never both marked and
 * claimed. mark waits for a claim to end, while claim_for_removal gives up at once; the guards
 * they return undo the entry when destroyed.
 */
#include "store/ChatsBeingMade.h"

#include <utility>

namespace lumo::store {

ChatsBeingMade::Making::Making(Making&& other) noexcept
    : m_registry(std::exchange(other.m_registry, nullptr)), m_sid(std::move(other.m_sid)) {}

ChatsBeingMade::Making& ChatsBeingMade::Making::operator=(Making&& other) noexcept {
  if (this != &other) {
    release();
    m_registry = std::exchange(other.m_registry, nullptr);
    m_sid = std::move(other.m_sid);
  }
  return *this;
}

void ChatsBeingMade::Making::release() {
  // Emptying the pointer first makes a second release, or the destructor after one, do nothing.
  if (ChatsBeingMade* registry = std::exchange(m_registry, nullptr)) registry->unmark(m_sid);
}

ChatsBeingMade::Removal::Removal(Removal&& other) noexcept
    : m_registry(std::exchange(other.m_registry, nullptr)), m_sid(std::move(other.m_sid)) {}

ChatsBeingMade::Removal::~Removal() {
  if (m_registry) m_registry->end_claim(m_sid);
}

ChatsBeingMade::Making ChatsBeingMade::mark(std::string_view sid) {
  std::unique_lock lock(m_mutex);
  // Waiting frees the mutex so that end_claim can get in; the last check and the new mark then
  // share one hold of it.
  m_claim_ended.wait(lock, [&] { return !m_claims.contains(sid); });
  const auto at = m_marks.try_emplace(std::string(sid), 0).first;
  ++at->second;
  return Making(*this, at->first);
}

std::optional<ChatsBeingMade::Removal> ChatsBeingMade::claim_for_removal(std::string_view sid) {
  std::lock_guard lock(m_mutex);
  if (m_marks.contains(sid) || m_claims.contains(sid)) return std::nullopt;
  return Removal(*this, *m_claims.emplace(sid).first);
}

void ChatsBeingMade::unmark(const std::string& sid) {
  std::lock_guard lock(m_mutex);
  auto at = m_marks.find(sid);
  // Two marks need two unmarks: the count goes from 2 to 1 to 0, and only then can the chat be
  // claimed.
  if (at != m_marks.end() && --at->second == 0) m_marks.erase(at);
}

void ChatsBeingMade::end_claim(const std::string& sid) {
  {
    std::lock_guard lock(m_mutex);
    m_claims.erase(sid);
  }
  m_claim_ended.notify_all();
}

}  // namespace lumo::store
