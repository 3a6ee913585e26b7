#include "shell/detail/ConnectionLimits.h"

#include <map>
#include <mutex>

namespace lumo::shell::detail {

struct ConnectionLimits::State {
  ConnectionCaps caps;
  std::mutex mutex;
  std::map<std::string, std::size_t, std::less<>> by_client;
  std::size_t total = 0;
};

ConnectionLimits::ConnectionLimits(ConnectionCaps caps) : m_state(std::make_shared<State>()) {
  m_state->caps = caps;
}

ConnectionLimits::~ConnectionLimits() = default;

std::optional<ConnectionLimits::Slot> ConnectionLimits::admit(std::string_view client) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->total >= m_state->caps.total) return std::nullopt;
  auto it = m_state->by_client.find(client);
  if (it == m_state->by_client.end()) it = m_state->by_client.emplace(std::string(client), 0).first;
  if (it->second >= m_state->caps.per_client) return std::nullopt;
  ++it->second;
  ++m_state->total;
  return Slot(m_state, std::string(client));
}

ConnectionLimits::Slot::Slot(std::shared_ptr<State> state, std::string client)
    : m_state(std::move(state)), m_client(std::move(client)) {}

ConnectionLimits::Slot& ConnectionLimits::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    m_state = std::move(other.m_state);
    m_client = std::move(other.m_client);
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
  std::lock_guard lock(m_state->mutex);
  auto it = m_state->by_client.find(m_client);
  if (it != m_state->by_client.end() && --it->second == 0) m_state->by_client.erase(it);
  --m_state->total;
  m_state = nullptr;
}

}  // namespace lumo::shell::detail
