// What reinstalling an agent opens: the application bundle its program lives in (the bundle's own
// installer replaces it), else the command that installs the program again, from the cached
// status or, when that has none, from a fresh probe of the agent.
#pragma once

#include "harness/registry/AgentDetection.h"
#include "platform/PathText.h"
#include "records/AgentStatus.h"
#include "records/HarnessId.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumo::harness {

struct ReinstallTarget {
  // The ".app" folder that holds the agent's program; when set, `command` is empty.
  std::optional<std::filesystem::path> bundle;
  // The command to run in a terminal window; empty when there is none.
  std::string command;
  bool operator==(const ReinstallTarget&) const = default;
};

// `program`: where the agent's program is now (none when it isn't found). Blocks while a fresh
// probe runs.
ReinstallTarget reinstall_target(records::HarnessId id, const std::optional<std::filesystem::path>& program,
                                 const std::optional<records::HarnessStatus>& cached,
                                 const AgentProbes& probes,
                                 platform::PathStyle style = platform::native_path_style());

}  // namespace lumo::harness
