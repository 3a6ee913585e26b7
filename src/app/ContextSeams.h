// What the context report asks of the agents' services: Claude Code's report runs under the chat's
// account and not while Claude Code is being updated; the report names the chat's account and
// shows its last known plan limits.
#pragma once

#include "harness/accounts/AccountEnv.h"
#include "harness/models/ClaudeContext.h"
#include "harness/updates/UpdateGuard.h"
#include "store/ContextReport.h"

namespace lumo::store {
class AgentIndexCache;
}

namespace lumo::app {

class ClaudeContextSeams final : public harness::ClaudeContextNeeds {
 public:
  ClaudeContextSeams(harness::AgentUpdates& updates, const harness::AccountLookup& accounts)
      : m_updates(updates), m_accounts(accounts) {}
  bool agent_update_running(records::HarnessId agent) override;
  platform::EnvPairs account_agent_env(records::HarnessId agent, std::optional<std::string_view> account) override;

 private:
  harness::AgentUpdates& m_updates;
  const harness::AccountLookup& m_accounts;
};

// The accounts from the account store; the limits as the usage files last recorded them (no
// agent program is started).
class ReportAccounts final : public store::AgentAccounts {
 public:
  ReportAccounts(const platform::DataFolder& data, const harness::AccountLookup& accounts,
                 store::AgentIndexCache& index)
      : m_data(data), m_accounts(accounts), m_index(index) {}
  std::optional<records::Usage> account_usage(records::HarnessId agent, std::string_view account) override;
  std::optional<records::Account> find_account(records::HarnessId agent, std::string_view account) override;

 private:
  const platform::DataFolder& m_data;
  const harness::AccountLookup& m_accounts;
  store::AgentIndexCache& m_index;
};

}  // namespace lumo::app
