#include "turn/TurnAccounts.h"

#include "harness/AccountLimits.h"
#include "harness/AccountStore.h"

namespace lumo::turn {

static void set_account_state(harness::AccountStore& store, records::HarnessId agent, std::string_view account,
                              std::string_view state, std::optional<std::uint64_t> until) {
  (void)store.change_accounts(agent, [&](std::vector<records::Account>& all) -> Result<bool> {
    bool changed = false;
    for (records::Account& entry : all) {
      if (entry.name != account) continue;
      entry.state = std::string(state);
      entry.limited_until = until;
      changed = true;
    }
    return changed;
  });
}

void StoreTurnAccounts::mark_limited(records::HarnessId agent, std::string_view account, std::uint64_t until_ms) {
  set_account_state(m_store, agent, account, "limited", until_ms);
}

void StoreTurnAccounts::mark_expired(records::HarnessId agent, std::string_view account) {
  set_account_state(m_store, agent, account, "expired", std::nullopt);
}

std::size_t StoreTurnAccounts::account_count(records::HarnessId agent) { return m_store.harness_accounts(agent).size(); }

bool StoreTurnAccounts::is_api_account(records::HarnessId agent, std::string_view account) {
  auto found = m_store.find_account(agent, account);
  return found && found->kind == "api";
}

std::optional<NextAccount> StoreTurnAccounts::next_ok_account(records::HarnessId agent, std::string_view current) {
  auto next = m_store.next_ok_account(agent, current);
  if (!next) return std::nullopt;
  return NextAccount{next->name, next->label.value_or(next->name), next->kind == "api"};
}

std::optional<std::uint64_t> StoreTurnAccounts::earliest_limit_reset(records::HarnessId agent) {
  return harness::earliest_limit_reset(m_store, agent);
}

std::string StoreTurnAccounts::clock_text(std::uint64_t unix_ms) { return m_store.local_clock_text(unix_ms); }

}  // namespace lumo::turn
