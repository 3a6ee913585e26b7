#include "harness/accounts/AccountLimits.h"

#include "base/Ids.h"
#include "harness/accounts/AccountRecords.h"
#include "platform/ProjectKey.h"

#include <filesystem>
#include <system_error>

namespace lumo::harness {

namespace {

void mark(const AccountLookup& lookup, AccountListEdit& list, records::HarnessId agent, std::string_view account,
          std::optional<std::uint64_t> until) {
  // Asked first so that limits that have passed are cleared in the stored list.
  (void)lookup.harness_accounts(agent);
  const std::string_view agent_text = records::harness_id_text(agent);
  const auto marked = list.update_accounts([&](std::vector<records::Account>& accounts) {
    bool found = false;
    for (records::Account& entry : accounts) {
      if (entry.harness != agent_text || entry.name != account) continue;
      entry.state = until ? "limited" : "expired";
      entry.limited_until = until;
      found = true;
    }
    // The built-in account is stored only once something about it differs from a new one: its
    // limit is such a thing, and would be lost if only stored accounts could hold one.
    if (!found && account == kDefaultAccount) {
      records::Account builtin = new_account(agent, std::string(kDefaultAccount), std::nullopt, 0);
      builtin.state = until ? "limited" : "expired";
      builtin.limited_until = until;
      accounts.push_back(std::move(builtin));
    }
  });
  // best effort: the turn goes on without the mark; the next limit marks it again
  (void)marked;
}

}  // namespace

void mark_account_limited_until(const AccountLookup& lookup, AccountListEdit& list, records::HarnessId agent,
                                std::string_view account, std::uint64_t until_ms) {
  mark(lookup, list, agent, account, until_ms);
}

void mark_account_expired(const AccountLookup& lookup, AccountListEdit& list, records::HarnessId agent,
                          std::string_view account) {
  mark(lookup, list, agent, account, std::nullopt);
}

std::optional<std::uint64_t> earliest_limit_reset(const AccountLookup& lookup, records::HarnessId agent) {
  std::optional<std::uint64_t> earliest;
  for (const records::Account& account : lookup.harness_accounts(agent)) {
    if (account.limited_until && (!earliest || *account.limited_until < *earliest)) earliest = account.limited_until;
  }
  return earliest;
}

bool copy_claude_session_to_account(const AccountLookup& lookup, std::string_view work_folder,
                                    std::string_view session_id, std::optional<std::string_view> from,
                                    std::string_view to) {
  // The id names a file: only an id that is a plain name may reach the path.
  if (!base::is_valid_chat_id(session_id)) return false;
  auto key = platform::claude_project_key(work_folder);
  if (!key) return false;
  auto source_home = lookup.harness_home_dir(records::HarnessId::Claude, from.value_or("default"));
  auto target_home = lookup.harness_home_dir(records::HarnessId::Claude, to);
  if (!source_home || !target_home) return false;
  const std::string file = std::string(session_id) + ".jsonl";
  const std::filesystem::path source = *source_home / "projects" / *key / file;
  const std::filesystem::path target = *target_home / "projects" / *key;
  std::error_code error;
  (void)std::filesystem::status(source, error);  // only the error code is read
  if (error || !std::filesystem::exists(source, error)) return false;
  std::filesystem::create_directories(target, error);
  if (error) return false;
  std::filesystem::copy_file(source, target / file, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

}  // namespace lumo::harness
