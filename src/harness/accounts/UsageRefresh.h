// A fresh plan-usage reading asked of the agent itself under one account: Claude Code's "/usage"
// run once in print mode, or Codex's application server asked for its rate limits. The reading
// is stored in usage.json and lifts the account's "limited" state when the plan has room again.
// Blocks for up to 15 seconds plus the time to end the program.
#pragma once

#include "base/Forward.h"
#include "base/Result.h"
#include "harness/accounts/ClaudeUsageReport.h"
#include "harness/accounts/LastKnownUsage.h"
#include "platform/ChildOutput.h"
#include "platform/Forward.h"
#include "records/HarnessId.h"
#include "records/Usage.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace lumo::platform {
class ChildRegistry;
struct ProgramContext;
}  // namespace lumo::platform

namespace lumo::harness {

// What the refresh needs of the update guard and the account store; their owners implement it.
class UsageRefreshNeeds {
 public:
  virtual ~UsageRefreshNeeds() = default;
  // True while a background update of the agent's program runs.
  virtual bool agent_update_running(records::HarnessId agent) = 0;
  // Sets the account's state back to "ok" and clears its `limited_until`.
  virtual void clear_account_limit(records::HarnessId agent, std::string_view account) = 0;
};

struct UsageRefreshRun {
  UsageFiles files;
  const platform::ProgramContext& programs;  // where "claude" and "codex" are looked for
  platform::ChildRegistry& children;
  UsageRefreshNeeds& needs;
  UtcOffsetAt offset_at;         // for the reset times of Claude Code's report
  std::string_view app_version;  // told to Codex's server
  base::Clock& clock;
  base::Logger& log;
};

// Asks an agent for an account's plan usage now (refresh_account_usage with the application's
// own files and programs); the application realises it for the front end's refresh.
class AccountUsageProbe {
 public:
  virtual ~AccountUsageProbe() = default;
  virtual Result<records::Usage> probe_account_usage(records::HarnessId agent, std::string_view account) = 0;
};

// One probe's time limit.
inline constexpr std::chrono::seconds kUsageProbeLimit{15};

// The fresh reading (source "refresh"), or a plain sentence saying why there is none.
Result<records::Usage> refresh_account_usage(const UsageRefreshRun& run, records::HarnessId agent,
                                             std::string_view account);

// The pieces of the exchange with Codex's application server (JSON-RPC, one compact object per line).
// Writes the value and a line feed; "Codex closed (<error>)" when the write fails.
Result<void> write_codex_line(platform::File& input, const nlohmann::ordered_json& value);
// The next line that answers `id`, as a whole message, passing over lines that are no JSON object
// and messages with another id or none; none when the deadline passes or the output ends first.
std::optional<nlohmann::ordered_json> next_codex_reply(base::MonoTime deadline, platform::LineChannel& lines,
                                                       std::uint64_t id, base::Clock& clock);
// The `result` of the answer to `id` (null when it has none), passing over every other line;
// "no answer within 15 s" when the deadline passes or the output ends first.
Result<nlohmann::ordered_json> await_codex_reply(base::MonoTime deadline, platform::LineChannel& lines,
                                                 std::uint64_t id, base::Clock& clock);
// Sends "initialized" and the rate-limit request, and awaits its answer.
Result<nlohmann::ordered_json> request_codex_rate_limits(platform::File& input, base::MonoTime deadline,
                                                         platform::LineChannel& lines, base::Clock& clock);

}  // namespace lumo::harness
