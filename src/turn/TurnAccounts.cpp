/*
 * Answers a turn's questions about accounts by passing them on to the account store, the recorded
 * usage and the chat costs, and cuts the results down to the plain values a turn works with. The
 * object holds only references, so every call works on the state those objects have at that
 * moment. forget_chat_costs and settle_turn_cost share the same cost object: the first belongs
 * before a turn, the second after it.
 */
#include "turn/TurnAccounts.h"

#include "harness/accounts/AccountLimits.h"
#include "harness/accounts/AccountStore.h"
#include "harness/accounts/ChatCosts.h"
#include "harness/accounts/UsageStore.h"

namespace lumo::turn {

void StoreTurnAccounts::mark_limited(records::HarnessId agent, std::string_view account, std::uint64_t until_ms) {
  harness::mark_account_limited_until(m_store, m_store, agent, account, until_ms);
}

void StoreTurnAccounts::mark_expired(records::HarnessId agent, std::string_view account) {
  harness::mark_account_expired(m_store, m_store, agent, account);
}

std::size_t StoreTurnAccounts::account_count(records::HarnessId agent) { return m_store.harness_accounts(agent).size(); }

bool StoreTurnAccounts::is_api_account(records::HarnessId agent, std::string_view account) {
  // An account the store does not find counts as not being an API account.
  auto found = m_store.find_account(agent, account);
  return found && found->kind == "api";
}

std::optional<NextAccount> StoreTurnAccounts::next_ok_account(records::HarnessId agent, std::string_view current) {
  auto next = m_store.next_ok_account(agent, current);
  if (!next) return std::nullopt;
  // An account named "work" without a label is shown as "work", so callers can always print the
  // label.
  return NextAccount{next->name, next->label.value_or(next->name), next->kind == "api"};
}

std::optional<std::uint64_t> StoreTurnAccounts::earliest_limit_reset(records::HarnessId agent) {
  return harness::earliest_limit_reset(m_store, agent);
}

std::optional<std::uint64_t> StoreTurnAccounts::recorded_limit_reset(records::HarnessId agent,
                                                                     std::string_view account, std::uint64_t now_ms) {
  const harness::UsageLimit limit = harness::usage_limit_until(m_data, agent, account, now_ms);
  // The end time is passed on only while the usage record reports the account as limited at
  // now_ms; otherwise the caller gets none.
  if (!limit.limited) return std::nullopt;
  return limit.until;
}

bool StoreTurnAccounts::copy_claude_session(std::string_view work_folder, std::string_view session_id,
                                            std::string_view from, std::string_view to) {
  return harness::copy_claude_session_to_account(m_store, work_folder, session_id, from, to);
}

std::string StoreTurnAccounts::clock_text(std::uint64_t unix_ms) { return m_store.local_clock_text(unix_ms); }

platform::EnvPairs StoreTurnAccounts::account_agent_env(std::string_view agent, std::optional<std::string_view> account) {
  return m_store.account_agent_env(agent, account);
}

void StoreTurnAccounts::forget_chat_costs(std::string_view sid) { m_costs.forget_chat_costs(sid); }

bool StoreTurnAccounts::settle_turn_cost(std::string_view folder, std::string_view sid, bool new_agent_session) {
  // Settling needs the data folder, the account store and the chat costs together. Only whether a
  // result came back is reported, not the result itself.
  const harness::CostSettling settling{m_data, m_store, m_costs};
  return harness::settle_turn_cost(settling, folder, sid, new_agent_session).has_value();
}

}  // namespace lumo::turn
