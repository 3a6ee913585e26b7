// The record that each chat's last stopped turn leaves for the stop code: the turn's id, whether
// the user stopped it, whether it had already finished when the stop came, and the texts of the
// spoken requests among the queued ones its end put back into the message box.
#pragma once

#include "platform/TurnNeighbours.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::turn {

class FinishedTurns final : public platform::FinishedTurnRecorder {
 public:
  // A new record for a chat replaces the old one. Called under the registry's locks: it takes
  // only its own.
  void record_finished_turn(std::string_view chat, const platform::RunningTurn& turn, bool keep,
                            const std::vector<platform::QueuedRequest>& handed_back) override;

  // Whether that turn of the chat had already finished before its stop; false when the chat's
  // record is of another turn or there is none.
  bool finished_turn_flag(std::string_view chat, std::uint64_t turn_id) const;
  // The texts put back by that turn's end, taken: a second call gets none.
  std::vector<std::string> take_finished_turn_lines(std::string_view chat, std::uint64_t turn_id);

 private:
  struct Record {
    std::uint64_t turn_id = 0;
    std::vector<std::string> texts;
    bool stopped_by_user = false;  // kept with the record; the stop code doesn't read it
    bool already_finished = false;
  };

  mutable std::mutex m_mutex;
  std::map<std::string, Record, std::less<>> m_records;
};

}  // namespace lumo::turn
