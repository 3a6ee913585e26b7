// The door of a protocol turn: which adapter starts for an agent and how (`acp_agent_command`),
// the OpenCode permission policy the turn runner adds to the environment, and `run_acp_turn`,
// which runs one turn with it. The searches it needs come through `AcpLaunchFinder`.
#pragma once

#include "harness/acp/AcpTurn.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {
struct ProgramContext;
}

namespace lumo::harness::acp {

// The npm packages `npx` runs for Codex and pi, pinned.
inline constexpr std::string_view kCodexAcpPackage = "@agentclientprotocol/codex-acp@2.13.0";
inline constexpr std::string_view kPiAcpPackage = "pi-acp@0.0.34";

// Where the adapters' programs are. Each gives nothing when the program is not there.
struct AcpLaunchFinder {
  std::function<std::optional<std::filesystem::path>()> npx;
  std::function<std::optional<std::filesystem::path>()> opencode;
  std::function<std::optional<std::filesystem::path>()> cursor;
  // The installed Antigravity adapter.
  std::function<std::optional<std::filesystem::path>()> antigravity;
  // The search path under which `npx` runs on the right Node.js (`path_with_node_of`).
  std::function<std::string(const std::filesystem::path& npx)> path_with_node_of;
  // The user's home folder; empty when unknown.
  std::string home;
};

// The searches of this system: npx, OpenCode (also inside a desktop app) and Cursor's agent through
// the agent search folders, the home folder, and the search path that picks npx's Node.js.
// The Antigravity adapter is found through `antigravity` (nothing until that search is wired).
AcpLaunchFinder native_launch_finder(const platform::ProgramContext& context,
                                     std::function<std::optional<std::filesystem::path>()> antigravity = {});

std::optional<AcpCommand> acp_agent_command(records::HarnessId harness, const AcpLaunchFinder& finder);
platform::EnvPairs opencode_permission_env(records::HarnessId harness, std::string_view mode);

// One turn: the launch command and the caller's variables after it, the canonical working folder,
// the prompt (Antigravity's told its folder), run to its end on a runtime of its own.
TurnResult<AcpTurnResult> run_acp_turn(const AcpServices& services, const AcpLaunchFinder& finder,
                                   records::HarnessId harness, std::string_view folder, std::string_view prompt,
                                   std::optional<std::string> resume_id, AcpActivityFn on_event,
                                   AcpPermissionFn on_permission, const platform::EnvPairs& extra_env,
                                   AcpSessionOptions options, std::shared_ptr<platform::RunningTurn> running);

}  // namespace lumo::harness::acp
