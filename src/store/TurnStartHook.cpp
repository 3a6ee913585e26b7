/*
 * Carries out a chat's turn-start steps from two independent fields; run is const and clears
 * neither, so each call repeats them.
 */
#include "store/TurnStartHook.h"

#include "store/Transcript.h"

#include <nlohmann/json.hpp>

namespace lumo::store {

void TurnStartHook::run(TurnStartNeeds& needs, const platform::DataFolder& data, std::string_view folder,
                        std::string_view sid, std::uint64_t now_ms) const {
  if (prepared_entry) {
    append_turn_request_entry(data, folder, sid, prepared_entry->get());
    needs.schedule_title_job(folder, sid);
  }
  // Outside the entry check, so a hook without a prepared entry still switches the mode.
  if (plan_mode) needs.set_chat_mode(folder, sid, "plan", now_ms);
}

}  // namespace lumo::store
