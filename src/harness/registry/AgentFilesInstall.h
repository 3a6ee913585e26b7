// The start-up install of what agents use to reach the user: the skill and the helper scripts in
// the helper tools folder, the copies of the helper program, and the user-level `lumo-agent`
// skill for Claude Code and the agents that read "~/.agents/skills". Runs once per start in the
// background; it only logs.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "harness/registry/OwnHelperCalls.h"

#include <filesystem>
#include <optional>

namespace lumo::harness {

struct AgentFilesSetup {
  std::optional<std::filesystem::path> home;         // the user's home folder
  std::optional<std::filesystem::path> app_program;  // the running application's own file
};

// Writes the eight text files of the helper tools folder (each only when it changed), installs
// the helper copies under `trust`'s lock, then writes "~/.claude/skills/lumo-agent" and
// "~/.agents/skills/lumo-agent" and removes an outdated "lumo" skill folder beside each. Without
// a home folder it does nothing.
void install_agent_files(const AgentFilesSetup& setup, HelperTrust& trust, base::Clock& clock, base::Logger& log);

}  // namespace lumo::harness
