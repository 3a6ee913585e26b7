// What a turn's failure changes on its account: "limited" until its usage limit resets, or
// "expired" when it is no longer signed in; when the first limited account of an agent comes
// free; and carrying a Claude Code chat's session file over to another account so the chat can
// go on there.
#pragma once

#include "base/Result.h"
#include "harness/accounts/AccountEnv.h"
#include "records/Account.h"
#include "records/HarnessId.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::harness {

// Read-modify-write of the whole account list ("accounts.json") under its lock; the account store
// implements it.
class AccountListEdit {
 public:
  virtual ~AccountListEdit() = default;
  virtual Result<void> update_accounts(const std::function<void(std::vector<records::Account>&)>& change) = 0;
};

// Every account of the agent with that name becomes "limited" until `until_ms` (Unix ms). The
// list is written back whether or not an account matched.
void mark_account_limited_until(const AccountLookup& lookup, AccountListEdit& list, records::HarnessId agent,
                                std::string_view account, std::uint64_t until_ms);
// The same for "expired", with no `limited_until`.
void mark_account_expired(const AccountLookup& lookup, AccountListEdit& list, records::HarnessId agent,
                          std::string_view account);

// The soonest `limited_until` among the agent's accounts (limits already passed are cleared by the
// lookup); none when no account is limited.
std::optional<std::uint64_t> earliest_limit_reset(const AccountLookup& lookup, records::HarnessId agent);

// Copies Claude Code's session file "<session id>.jsonl" of the folder Claude Code works in (its
// sessions are filed under that folder's key) from the configuration folder of account `from`
// (none: the built-in account) to that of account `to`, replacing a copy there. False when the
// folder has no key, the source is missing, or the copy fails.
bool copy_claude_session_to_account(const AccountLookup& lookup, std::string_view work_folder,
                                    std::string_view session_id, std::optional<std::string_view> from,
                                    std::string_view to);

}  // namespace lumo::harness
