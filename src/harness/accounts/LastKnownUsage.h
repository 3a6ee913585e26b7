// The last known plan usage of a Claude Code or Codex account, from files only (no agent program
// is started): Claude Code's own cached figures or Codex's session files, whichever is newer than
// the reading stored in usage.json, else that stored reading.
#pragma once

#include "harness/accounts/AccountEnv.h"
#include "platform/Forward.h"
#include "records/HarnessId.h"
#include "records/Usage.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::store {
class AgentIndexCache;
}

namespace lumo::harness {

struct UsageFiles {
  const platform::DataFolder& data;
  const AccountLookup& accounts;
  store::AgentIndexCache& index;  // Codex session files are read only as far as they grew
};

// None for other agents, for a name no account of the agent has, and for API connections.
// Between two candidates the greater `at` wins; on a tie, the stored reading.
std::optional<records::Usage> read_account_usage(const UsageFiles& files, records::HarnessId agent,
                                                 std::string_view account);
// Appends every file below `folder` (down to five levels under the starting depth 0) whose
// extension is exactly "jsonl". Folders that can't be listed are passed over.
void collect_jsonl_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

}  // namespace lumo::harness
