// The empty-chat sweep as the commands and the application start it: at once, or on a worker of
// the runtime's blocking pool; with what the chats hold in the groups above the turns (queued
// requests, files waiting for a spoken request, terminals, run scripts, voices) read from the
// command context.
#pragma once

#include "records/EmptyChatTrigger.h"
#include "turn/EmptyChatSweep.h"

#include <cstddef>
#include <cstdint>

namespace lumo::commands {

struct CommandContext;

// What making a chat active starts beside it: the sweep's Visit run in the application, nothing
// where no sweep runs (the commands' stand-ins).
class ChatVisits {
 public:
  virtual ~ChatVisits() = default;
  virtual void chat_made_active(CommandContext& context) = 0;
};

class EmptyChatRuns final : public ChatVisits {
 public:
  // The sweep's run on the calling thread; the number of chats removed. The moment is now, or
  // `asked_at_ms` on the data folder's clock: chats made after it stay.
  std::size_t remove_empty_chats(CommandContext& context, records::EmptyChatTrigger moment);
  std::size_t remove_empty_chats(CommandContext& context, records::EmptyChatTrigger moment,
                                 std::uint64_t asked_at_ms);

  // The same on a worker of the runtime's blocking pool, not waited for, for the moment of this
  // call: Visit (a chat made active, the hub shown), HubClosed and Start. The pool is drained
  // before the context goes, so a run never outlives what it reads.
  void spawn_remove_empty_chats(CommandContext& context, records::EmptyChatTrigger moment);

  // A Visit run on a worker.
  void chat_made_active(CommandContext& context) override;

 private:
  turn::EmptyChatSweep m_sweep;
};

}  // namespace lumo::commands
