// Chats that were made and never used are removed at set moments (after the start's restore, at
// quit): their folders go, and their own worktrees when nothing else uses them and they hold no
// changes. A chat that holds anything, is busy, or may still be used stays.
#pragma once

#include "records/EmptyChatTrigger.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace lumo::commands {

struct CommandContext;

// What making a chat active starts beside it: the sweep's Visit run in the application, nothing
// where no sweep runs (the commands' stand-ins).
class ChatVisits {
 public:
  virtual ~ChatVisits() = default;
  virtual void chat_made_active(CommandContext& context) = 0;
};

class EmptyChatSweep final : public ChatVisits {
 public:
  // Removes the empty chats of the active project and the recent ones, unless the setting
  // "remove_empty_chats" is the JSON false; the number removed. Runs are one at a time; a Visit
  // run comes at most every ten minutes and spares chats opened less than a day ago. The active
  // chat stays, except at Quit. Each project that lost a chat gets "lumo://sessions-synced".
  std::size_t remove_empty_chats(CommandContext& context, records::EmptyChatTrigger moment);

  // The same on a worker of the runtime's blocking pool, not waited for: the moments Visit (a chat
  // made active, the hub shown), HubClosed and Start. The pool is drained before the context goes,
  // so a run never outlives what it reads.
  void spawn_remove_empty_chats(CommandContext& context, records::EmptyChatTrigger moment);

  // A Visit run on a worker.
  void chat_made_active(CommandContext& context) override;

 private:
  std::mutex m_run;
  std::optional<std::uint64_t> m_last_visit_ms;
};

}  // namespace lumo::commands
