// What the computer's resume from sleep refreshes beside the agents' histories (which the
// application's watchers rescan): a live voice waiting for the internet tries again at once, and
// every agent's install and sign-in state is read again.
#pragma once

#include "base/Log.h"
#include "harness/accounts/AgentFileChanges.h"

#include <string_view>

namespace lumo::harness {

// The live voice's side.
class ResumeVoice {
 public:
  virtual ~ResumeVoice() = default;
  // Whether the voice is marked offline, waiting for the internet.
  virtual bool offline() const = 0;
  // Wakes every voice connection that waits to retry, so it tries again now.
  virtual void retry_now() = 0;
};

// No voice: nothing to wake.
class NoResumeVoice final : public ResumeVoice {
 public:
  bool offline() const override { return false; }
  void retry_now() override {}
};

// Runs on a worker thread the wake notice started: the voice first, then the six agents one
// after the other in their fixed order, each for its default account. `reason` names the wake in
// the log.
void refresh_after_resume(ResumeVoice& voice, AgentFileChanges& agents, std::string_view reason,
                          base::Logger& log);

}  // namespace lumo::harness
