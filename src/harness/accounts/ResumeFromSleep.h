// What the computer's resume from sleep refreshes beside the agents' histories (which the
// application's watchers rescan): a live voice waiting for the internet tries again at once, and
// every agent's install and sign-in state is read again.
#pragma once

#include "base/Log.h"
#include "harness/accounts/AgentFileChanges.h"

#include <functional>
#include <string_view>

namespace lumo::harness {

// The live voice's side. Either may be left empty (no voice: nothing to wake).
struct ResumeVoice {
  // Whether the voice is marked offline, waiting for the internet.
  std::function<bool()> offline;
  // Wakes every voice connection that waits to retry, so it tries again now.
  std::function<void()> retry_now;
};

// Runs on a worker thread the wake notice started: the voice first, then the six agents one
// after the other in their fixed order, each for its default account. `reason` names the wake in
// the log.
void refresh_after_resume(const ResumeVoice& voice, AgentFileChanges& agents, std::string_view reason,
                          base::Logger& log);

}  // namespace lumo::harness
