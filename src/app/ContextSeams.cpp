/*
 * Passes the context report's questions about an agent and its account on to the services held by
 * reference, and keeps no answer of its own.
 */
#include "app/ContextSeams.h"

#include "harness/accounts/LastKnownUsage.h"
#include "records/HarnessId.h"

namespace lumo::app {

bool ClaudeContextSeams::agent_update_running(records::HarnessId agent) {
  return m_updates.agent_update_running(agent);
}

platform::EnvPairs ClaudeContextSeams::account_agent_env(records::HarnessId agent,
                                                         std::optional<std::string_view> account) {
  // This lookup takes the agent as text, while find_account takes the HarnessId itself; an absent
  // account is passed on as absent.
  return m_accounts.account_agent_env(records::harness_id_text(agent), account);
}

std::optional<records::Usage> ReportAccounts::account_usage(records::HarnessId agent, std::string_view account) {
  return harness::read_account_usage({m_data, m_accounts, m_index}, agent, account);
}

std::optional<records::Account> ReportAccounts::find_account(records::HarnessId agent, std::string_view account) {
  return m_accounts.find_account(agent, account);
}

}  // namespace lumo::app
