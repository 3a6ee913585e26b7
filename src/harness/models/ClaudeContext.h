// Claude Code's detailed context report for a chat: "claude -p /context --output-format json
// --resume <agent session>" run in the chat's work folder under the chat's account, in a group of
// its own that is ended with its whole tree when it outlives its time limit.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "platform/ProcessCommand.h"
#include "records/HarnessId.h"
#include "records/Session.h"
#include "store/ContextReport.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace lumo::platform {
class ChildRegistry;
struct ProgramContext;
}  // namespace lumo::platform

namespace lumo::harness {

// What the report needs of the agent registry and the accounts; their owners implement it.
class ClaudeContextNeeds {
 public:
  virtual ~ClaudeContextNeeds() = default;
  // True while a background update of the agent's program runs.
  virtual bool agent_update_running(records::HarnessId agent) = 0;
  // The variables an agent process gets under that account (none: the default account).
  virtual platform::EnvPairs account_agent_env(records::HarnessId agent, std::optional<std::string_view> account) = 0;
};

// No update ever runs, and every account runs with Lumo's own environment.
class NoClaudeContextNeeds final : public ClaudeContextNeeds {
 public:
  bool agent_update_running(records::HarnessId) override { return false; }
  platform::EnvPairs account_agent_env(records::HarnessId, std::optional<std::string_view>) override { return {}; }
};

struct ClaudeContextRun {
  const platform::DataFolder& data;
  const platform::ProgramContext& programs;  // where "claude" is looked for
  platform::ChildRegistry& children;
  ClaudeContextNeeds& needs;
  base::Clock& clock;
  base::Logger& log;
};

// The time limit the context commands give the report.
inline constexpr std::chrono::seconds kClaudeContextLimit{20};

// Blocks for up to `limit` (plus half a second to read out what the program wrote), polling the
// program every 50 ms. Nothing when an update of Claude Code runs, the chat has no agent session,
// no "claude" program is found, it can't start, it outlives the limit (it is ended with its tree),
// or its output is no report.
std::optional<store::ContextReport> fetch_claude_context(const ClaudeContextRun& run, std::string_view folder,
                                                         const records::Session& session,
                                                         std::chrono::nanoseconds limit);

}  // namespace lumo::harness
