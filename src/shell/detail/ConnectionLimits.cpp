/*
 * Counts unproven connections in one mutex-guarded state shared by the limits and their slots.
 * admit() enters a connection and may push out the oldest; its slot takes the entry out again on
 * prove(), on being assigned over or on destruction. Because slots share ownership of the state,
 * one may outlive the ConnectionLimits it came from.
 */
#include "shell/detail/ConnectionLimits.h"

#include <map>
#include <mutex>
#include <vector>

namespace lumo::shell::detail {

struct ConnectionLimits::State {
  struct Entry {
    std::string client;
    Evict evict;
  };

  ConnectionCaps caps;
  std::mutex mutex;
  // The unproven connections by admission number: the first is the oldest.
  std::map<std::uint64_t, Entry> entries;
  // Entries per client, kept in step with `entries`; a count that reaches zero is erased, so past
  // addresses don't pile up.
  std::map<std::string, std::size_t, std::less<>> by_client;
  std::uint64_t next_id = 1;

  // Under `mutex`: drops the entry and gives its eviction call (empty when it was gone).
  Evict remove(std::map<std::uint64_t, Entry>::iterator it) {
    auto counted = by_client.find(it->second.client);
    if (counted != by_client.end() && --counted->second == 0) by_client.erase(counted);
    Evict evict = std::move(it->second.evict);
    entries.erase(it);
    return evict;
  }

  // Under `mutex`: the oldest entry, of `client` when given.
  std::map<std::uint64_t, Entry>::iterator oldest(std::optional<std::string_view> client) {
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (!client || it->second.client == *client) return it;
    return entries.end();
  }
};

ConnectionLimits::ConnectionLimits(ConnectionCaps caps) : m_state(std::make_shared<State>()) {
  m_state->caps = caps;
}

ConnectionLimits::~ConnectionLimits() = default;

std::optional<ConnectionLimits::Slot> ConnectionLimits::admit(std::string_view client, Evict evict) {
  std::vector<Evict> evicted;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(m_state->mutex);
    State& s = *m_state;
    if (s.caps.per_client == 0 || s.caps.total == 0) return std::nullopt;
    auto counted = s.by_client.find(client);
    if (counted != s.by_client.end() && counted->second >= s.caps.per_client)
      evicted.push_back(s.remove(s.oldest(client)));
    // An eviction just above already freed a place, so at most one connection goes per admission.
    if (s.entries.size() >= s.caps.total) evicted.push_back(s.remove(s.oldest(std::nullopt)));
    id = s.next_id++;
    s.entries.emplace(id, State::Entry{std::string(client), std::move(evict)});
    ++s.by_client[std::string(client)];
  }
  // Called after the lock is released: closing may destroy the evicted connection's slot, whose
  // release() takes the same mutex.
  for (Evict& close : evicted)
    if (close) close();
  return Slot(m_state, id);
}

ConnectionLimits::Slot::Slot(std::shared_ptr<State> state, std::uint64_t id)
    : m_state(std::move(state)), m_id(id) {}

// The place held so far is given back first; the moved-from slot is left without state, so its
// destructor does nothing.
ConnectionLimits::Slot& ConnectionLimits::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
    m_id = other.m_id;
  }
  return *this;
}

ConnectionLimits::Slot::~Slot() {
  release();
}

void ConnectionLimits::Slot::prove() {
  release();
}

void ConnectionLimits::Slot::release() {
  if (!m_state) return;
  // Declared outside the lock so that whatever the callback holds is destroyed after unlocking.
  Evict dropped;
  {
    std::lock_guard lock(m_state->mutex);
    // An evicted connection's entry is gone already.
    if (auto it = m_state->entries.find(m_id); it != m_state->entries.end()) dropped = m_state->remove(it);
  }
  m_state = nullptr;
}

}  // namespace lumo::shell::detail
