// The door of a protocol turn: which adapter starts for an agent and how (`acp_agent_command`),
// the OpenCode permission policy the turn runner adds to the environment, and `run_acp_turn`,
// which runs one turn with it. The searches it needs come through `AcpLaunchFinder`.
#pragma once

#include "harness/acp/AcpTurn.h"

#include <filesystem>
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

// Where the adapters' programs are. Each search gives nothing when the program is not there.
class AcpLaunchFinder {
 public:
  virtual ~AcpLaunchFinder() = default;
  virtual std::optional<std::filesystem::path> find_npx() const = 0;
  virtual std::optional<std::filesystem::path> find_opencode() const = 0;
  virtual std::optional<std::filesystem::path> find_cursor() const = 0;
  // The installed Antigravity adapter.
  virtual std::optional<std::filesystem::path> find_antigravity() const = 0;
  // The search path under which `npx` runs on the right Node.js (`path_with_node_of`), and its
  // adapter finds the agent programs that the agents' check finds.
  virtual std::string path_with_node_of(const std::filesystem::path& npx) const = 0;
  // The user's home folder; empty when unknown.
  virtual std::string home_folder() const = 0;
};

// The searches of this system in `context`, which must outlive this: npx, OpenCode (also inside a
// desktop app) and Cursor's agent through the agent search folders, the home folder, and the
// search path that picks npx's Node.js. The Antigravity adapter is not found here: an owner that
// knows where it is installed overrides its search.
class NativeLaunchFinder : public AcpLaunchFinder {
 public:
  explicit NativeLaunchFinder(const platform::ProgramContext& context) : m_context(context) {}
  std::optional<std::filesystem::path> find_npx() const override;
  std::optional<std::filesystem::path> find_opencode() const override;
  std::optional<std::filesystem::path> find_cursor() const override;
  std::optional<std::filesystem::path> find_antigravity() const override { return std::nullopt; }
  std::string path_with_node_of(const std::filesystem::path& npx) const override;
  std::string home_folder() const override;

 private:
  const platform::ProgramContext& m_context;
};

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
