// The agent registry's side of the install and sign-in watch: told that files bearing on an
// agent's installation or on one account's sign-in changed, it checks that agent again.
#pragma once

#include "records/HarnessId.h"

#include <optional>
#include <string>

namespace lumo::harness {

class AgentFileChanges {
 public:
  virtual ~AgentFileChanges() = default;
  // No account stands for the agent's "default" account. Called on the watcher's consumer
  // thread, one call after the other.
  virtual void on_agent_files_changed(records::HarnessId agent, const std::optional<std::string>& account) = 0;
};

// Until the agent registry keeps the agents' install and sign-in states, nothing is checked.
class NoAgentFileChanges final : public AgentFileChanges {
 public:
  void on_agent_files_changed(records::HarnessId, const std::optional<std::string>&) override {}
};

}  // namespace lumo::harness
