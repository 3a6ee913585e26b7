// What the background update of an agent asks of the rest of the agent registry and of the
// application: finding and probing the agent's program, and what follows an update that ran.
// Its analytics go to the one analytics interface (platform/Analytics.h).
#pragma once

#include "records/HarnessId.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::harness {

// What an update asks of the rest of the agent registry and of the application.
class AgentUpdateHooks {
 public:
  virtual ~AgentUpdateHooks() = default;
  // The agent's program as detection finds it; none when it is not installed.
  virtual std::optional<std::filesystem::path> find_harness_program(records::HarnessId agent) = 0;
  // The version text the program reports; none when the probe gave nothing.
  virtual std::optional<std::string> harness_version_probe(records::HarnessId agent,
                                                           const std::filesystem::path& program) = 0;
  // Whether the program may be updated where it is (its node_modules folder can be written).
  virtual bool can_update_in_place(const std::filesystem::path& program) = 0;
  // Drops the cached Claude Code version, after every update that ran.
  virtual void forget_claude_cli_version() = 0;
  // Checks the agent's status again for its "default" account and announces a change, then
  // refreshes the model lists of all its accounts.
  virtual void recheck_after_update(records::HarnessId agent) = 0;
};

}  // namespace lumo::harness
