// What the restore of the last state applies in this build: the removal of the empty chats the
// last run left, after the restore. The microphone's mute and silent mode are the live voice's,
// and the Review window's saved request is the voice's spoken requests': they come with the voice.
#pragma once

#include "commands/LastStateRestore.h"

namespace lumo::commands {
class EmptyChatSweep;
}

namespace lumo::app {

class StartRestoreNeeds final : public commands::RestoreNeeds {
 public:
  // Both must outlive this.
  StartRestoreNeeds(commands::CommandContext& context, commands::EmptyChatSweep& sweep)
      : m_context(context), m_sweep(sweep) {}
  // On the blocking pool: the restore's caller doesn't wait for git.
  void remove_empty_chats_at_start() override;

 private:
  commands::CommandContext& m_context;
  commands::EmptyChatSweep& m_sweep;
};

}  // namespace lumo::app
