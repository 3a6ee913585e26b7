// What runs when the first turn of a chat that was switched to another agent, or made for a
// chain step, starts: the transcript entry prepared for it is written, the chat's title job is
// scheduled, and a chain step that asked for plan mode puts the chat into it.
#pragma once

#include "platform/Forward.h"
#include "records/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumo::store {

// What the hook needs of the title job and the chat actions; their owners implement it.
class TurnStartNeeds {
 public:
  virtual ~TurnStartNeeds() = default;
  virtual void schedule_title_job(std::string_view folder, std::string_view sid) = 0;
  // Sets the chat's permission mode, stamped with `now_ms`.
  virtual void set_chat_mode(std::string_view folder, std::string_view sid, std::string_view mode,
                             std::uint64_t now_ms) = 0;
};

struct TurnStartHook {
  // The entry to write when the turn starts; without one the entry and the title job are skipped.
  std::optional<records::JsonValue> prepared_entry;
  // Set by a chain step made in plan mode.
  bool plan_mode = false;

  // Runs the hook for the chat whose turn starts.
  void run(TurnStartNeeds& needs, const platform::DataFolder& data, std::string_view folder, std::string_view sid,
           std::uint64_t now_ms) const;
};

}  // namespace lumo::store
