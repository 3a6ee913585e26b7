#include "turn/TurnNeighbours.h"

namespace lumo::turn {

std::optional<std::string> PlainActiveChat::active_chat_id() {
  std::lock_guard guard(m_mutex);
  return m_sid;
}

void PlainActiveChat::activate_chat(std::string_view, std::string_view sid) {
  std::lock_guard guard(m_mutex);
  m_sid = std::string(sid);
}

void PlainActiveChat::clear_active_chat() {
  std::lock_guard guard(m_mutex);
  m_sid.reset();
}

}  // namespace lumo::turn
