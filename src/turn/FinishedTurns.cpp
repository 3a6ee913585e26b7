/*
 * Keeps one record for each chat under a single mutex, written when a turn ends and read back by
 * turn id. An id that doesn't match reads as no record, so a late question about an older turn
 * can't get a newer turn's data.
 */
#include "turn/FinishedTurns.h"

#include "platform/RunningTurn.h"
#include "turn/QueueSources.h"

#include <utility>

namespace lumo::turn {

void FinishedTurns::record_finished_turn(std::string_view chat, const platform::RunningTurn& turn, bool keep,
                                         const std::vector<platform::QueuedRequest>& handed_back) {
  if (!keep) return;
  // Built before the lock is taken, so the mutex isn't held while the texts are gathered.
  Record record{turn.turn_id, sourced_queue_texts(handed_back), turn.stopped_by_user.load(), turn.completed.load()};
  std::lock_guard guard(m_mutex);
  if (auto it = m_records.find(chat); it != m_records.end())
    it->second = std::move(record);
  else
    m_records.emplace(std::string(chat), std::move(record));
}

bool FinishedTurns::finished_turn_flag(std::string_view chat, std::uint64_t turn_id) const {
  std::lock_guard guard(m_mutex);
  auto it = m_records.find(chat);
  return it != m_records.end() && it->second.turn_id == turn_id && it->second.already_finished;
}

std::vector<std::string> FinishedTurns::take_finished_turn_lines(std::string_view chat, std::uint64_t turn_id) {
  std::lock_guard guard(m_mutex);
  auto it = m_records.find(chat);
  if (it == m_records.end() || it->second.turn_id != turn_id) return {};
  // Only the texts are emptied; the record stays, so finished_turn_flag still answers for this
  // turn.
  return std::exchange(it->second.texts, {});
}

}  // namespace lumo::turn
