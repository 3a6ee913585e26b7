// Chats that were made and never used are removed at set moments (after the start's restore, at
// quit, when the hub is shown or closed): their folders go, and their own worktrees when nothing
// else uses them and they hold no changes. A chat that holds anything, is busy, or may still be
// used stays.
#pragma once

#include "records/EmptyChatTrigger.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace lumo::turn {

struct Services;

// What the groups above the turns hold of a chat: whether they still need it, what they run beside
// its agent, and the voices that follow the chats.
class EmptyChatNeighbours {
 public:
  virtual ~EmptyChatNeighbours() = default;
  // Requests queued for the chat, or files waiting for its next spoken request.
  virtual bool chat_in_use(std::string_view sid) = 0;
  // Ends what the chat runs beside its agent (its terminals, its run script) before its folder goes.
  virtual void before_remove(std::string_view sid) = 0;
  // Chats were removed outside the quit: the voices follow the chats that are left.
  virtual void chats_removed() = 0;
};

class EmptyChatSweep final {
 public:
  // Removes the empty chats of the active project and the recent ones, unless the setting
  // "remove_empty_chats" is the JSON false; the number removed. Only chats made by `asked_at_ms`
  // (the data folder's clock), when the moment came, are looked at: a chat made while a run waits
  // or reads is still being set up, and its next save would find its folder gone. A chat marked
  // as being made (store::ChatsBeingMade) stays as a busy one does, even at Quit. Runs are one at
  // a time; a Visit run comes at most every ten minutes and spares chats opened less than a day
  // ago. The active chat stays, except at Quit; so does a chat made active while the run goes on.
  // Each project that lost a chat gets "lumo://sessions-synced".
  std::size_t remove_empty_chats(Services& services, EmptyChatNeighbours& neighbours,
                                 records::EmptyChatTrigger moment, std::uint64_t asked_at_ms);

 private:
  std::mutex m_run;
  std::optional<std::uint64_t> m_last_visit_ms;
};

}  // namespace lumo::turn
