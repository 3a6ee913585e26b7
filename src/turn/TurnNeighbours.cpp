/*
 * Holds the active chat's id for a program without windows, and forwards the history calls of a
 * turn to the harness functions, using the references given at construction.
 */
#include "turn/TurnNeighbours.h"

#include "harness/histories/AgentHistoryCut.h"
#include "harness/histories/AgentHistorySync.h"

namespace lumo::turn {

std::optional<std::string> PlainActiveChat::active_chat_id() {
  std::lock_guard guard(m_mutex);
  return m_sid;
}

void PlainActiveChat::activate_chat(std::string_view, std::string_view sid) {
  {
    std::lock_guard guard(m_mutex);
    m_sid = std::string(sid);
  }
  // Called once the guard's block has ended: the mutex isn't recursive, so a callback that asks
  // active_chat_id() would otherwise deadlock.
  if (m_changed) m_changed();
}

void PlainActiveChat::clear_active_chat() {
  {
    std::lock_guard guard(m_mutex);
    m_sid.reset();
  }
  if (m_changed) m_changed();
}

void AgentHistorySync::sync_agent_history(std::string_view folder, std::string_view sid) {
  // The old transcript stays and the next sync tries again.
  (void)harness::sync_agent_history(m_data, folder, sid);
}

void AgentHistorySync::mark_agent_history_read(std::string_view folder, std::string_view sid) {
  harness::mark_agent_history_read(m_data, folder, sid);
}

void AgentHistorySync::cut_undone_turns(std::string_view folder, std::string_view sid) {
  harness::sync_agent_history_cut(m_cut, folder, sid);
}

}  // namespace lumo::turn
