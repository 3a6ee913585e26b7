#include "app/StartRestoreNeeds.h"

#include "base/Runtime.h"
#include "commands/CommandContext.h"
#include "commands/EmptyChatSweep.h"
#include "turn/ReviewFlow.h"

namespace lumo::app {

void StartRestoreNeeds::restore_pending_review() {
  m_reviews.restore_pending_review();
}

void StartRestoreNeeds::remove_empty_chats_at_start() {
  m_context.runtime.spawn_blocking(
      [this] { (void)m_sweep.remove_empty_chats(m_context, records::EmptyChatTrigger::Start); },
      [](base::BlockingEnd) {});
}

}  // namespace lumo::app
