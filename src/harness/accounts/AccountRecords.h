// Small operations on account records that the account store, the agents' environments and the
// provider files share: the fresh record, one agent's accounts in their order, the vault name of a
// connection's key, the account to switch to after a usage limit, and the clock text of a reset.
#pragma once

#include "records/Account.h"
#include "records/HarnessId.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::harness {

inline constexpr std::string_view kDefaultAccount = "default";

// The agent's own sign-in ("subscription"), state "ok", no provider, empty lists and nothing else
// set. The built-in account of an agent is new_account(agent, "default", nullopt, 0).
records::Account new_account(records::HarnessId agent, std::string name, std::optional<std::string> home,
                             std::uint32_t priority);

// The accounts of that agent, in their stored order.
std::vector<records::Account> accounts_of(const std::vector<records::Account>& accounts,
                                          records::HarnessId agent);
// By priority, smallest first; equal priorities keep their order.
void sort_by_priority(std::vector<records::Account>& accounts);
void remove_agent_accounts(std::vector<records::Account>& accounts, records::HarnessId agent);
// Removes that agent's accounts of exactly that name; gives how many went.
std::size_t drop_named_account(std::vector<records::Account>& accounts, records::HarnessId agent,
                               std::string_view name);
bool is_account_of(const records::Account& account, records::HarnessId agent, std::string_view name);
bool is_connection(const records::Account& account);

// The name a connection's key is kept under in the vault: "account:<harness>:<name>".
std::string account_vault_key(std::string_view harness, std::string_view name);

// The account to carry a chat to when `current` hits a limit: looking on from the account after
// `current` (from the first when `current` is not there) and wrapping round, the first other one
// whose state is exactly "ok".
std::optional<records::Account> next_ok_in(const std::vector<records::Account>& accounts,
                                           std::string_view current);

// The time of day of `unix_ms` in a zone `utc_offset_seconds` ahead of UTC, on a 12-hour clock
// for messages about limits: "3:05pm", "12:00am".
std::string local_clock_text(std::uint64_t unix_ms, std::int64_t utc_offset_seconds);

// When a limit resets, as a message tells it at `now_ms`: the time of day alone on the local day
// of `now_ms` (or before it), with the weekday on the six days after ("Mon 3:05pm"), and with the
// month and day from then on ("Jan 12 3:05pm"); each side read with its own offset from UTC, the
// one in force at that moment, so a reset across a daylight-saving change shows its own clock.
std::string local_reset_text(std::uint64_t unix_ms, std::int64_t utc_offset_seconds, std::uint64_t now_ms,
                             std::int64_t now_utc_offset_seconds);

}  // namespace lumo::harness
