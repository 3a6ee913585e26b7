// What the restore of the last state applies in this build: the request saved in the Review window
// put back there, and the removal of the empty chats the last run left, after the restore. The
// microphone's mute and silent mode are the live voice's: they come with the voice.
#pragma once

#include "commands/LastStateRestore.h"

namespace lumo::commands {
class EmptyChatSweep;
}
namespace lumo::turn {
class ReviewFlow;
}

namespace lumo::app {

class StartRestoreNeeds final : public commands::RestoreNeeds {
 public:
  // All must outlive this.
  StartRestoreNeeds(commands::CommandContext& context, commands::EmptyChatSweep& sweep, turn::ReviewFlow& reviews)
      : m_context(context), m_sweep(sweep), m_reviews(reviews) {}
  void restore_pending_review() override;
  // On the blocking pool: the restore's caller doesn't wait for git.
  void remove_empty_chats_at_start() override;

 private:
  commands::CommandContext& m_context;
  commands::EmptyChatSweep& m_sweep;
  turn::ReviewFlow& m_reviews;
};

}  // namespace lumo::app
