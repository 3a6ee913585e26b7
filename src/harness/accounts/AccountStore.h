// The accounts of all agents: "accounts.json" in the data folder with the accounts in their order,
// each connection's key in the credential vault instead of the file, the built-in "default"
// account of every agent, and each account's usage-limit state. Every operation reads the file
// whole, changes its copy and replaces the file atomically under the file's lock, so two changes
// made at once, in this process or another copy of Lumo, never lose one another.
//
// A file that exists but cannot be read as accounts is set aside ("accounts.json.bad-<ms>") with
// one line logged, and is never saved over. Keys are only removed from the vault by an explicit
// removal (an account removed, a key cleared), never because a save found none: a vault that could
// not be read at load must not lose its keys at the next save.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "harness/accounts/AccountEnv.h"
#include "harness/accounts/AccountLimits.h"
#include "harness/accounts/SigninInfo.h"
#include "records/Account.h"
#include "records/HarnessId.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class Vault;
}

namespace lumo::harness {

struct AccountStoreOptions {
  // The user's home folder; without one nothing is read or stored and only the built-in accounts
  // exist.
  std::optional<std::filesystem::path> home;
  // Antigravity's usual folder when set (GEMINI_HOME).
  std::optional<std::filesystem::path> gemini_home;
  // Where connections' keys are kept; none: connections have no key and none is stored.
  platform::Vault* vault = nullptr;
  // The agent registry's readers of Cursor's e-mail and Antigravity's sign-in type; must outlive
  // the store.
  std::reference_wrapper<const SigninReaders> signin_readers = no_signin_readers();
};

class AccountStore final : public AccountLookup, public AccountListEdit {
 public:
  AccountStore(AccountStoreOptions options, base::Clock& clock, base::Logger& log);

  // "<home>/.lumo/accounts.json"; none without a home folder.
  std::optional<std::filesystem::path> accounts_file_path() const;
  // "<home>/.lumo/accounts/<harness>/<name>": the folder of an account the user adds.
  std::optional<std::filesystem::path> account_home_path(records::HarnessId agent, std::string_view name) const;

  // Every stored account in file order, connections' keys filled in from the vault. A key still
  // in the file is moved into the vault, and the file rewritten without it once all are there.
  // An error when the file can't be read (a missing file is an empty list).
  Result<std::vector<records::Account>> load_accounts() const;

  // AccountLookup. The agent's accounts in priority order with the built-in one; limits whose
  // time has passed are lifted and subscription accounts take the labels of their sign-in files,
  // and when that changed anything the list is saved.
  std::vector<records::Account> harness_accounts(records::HarnessId agent) const override;
  std::optional<records::Account> find_account(records::HarnessId agent, std::string_view name) const override;
  std::optional<std::filesystem::path> harness_home_dir(records::HarnessId agent,
                                                        std::string_view name) const override;
  // Nothing for the built-in account or a name that is not stored. An account folder that went
  // is made again first (restore_account_folder).
  platform::EnvPairs account_agent_env(std::string_view agent,
                                       std::optional<std::string_view> account) const override;

  // Moves the account `delta` places in its agent's order (swapping it with the one there); every
  // account of the agent then gets its position as priority. Past either end: no change.
  Result<void> move_account(records::HarnessId agent, std::string_view name, std::int32_t delta);
  // The account's folder stays on disk; its key leaves the vault.
  Result<void> remove_account(records::HarnessId agent, std::string_view name);
  // Back to "ok" without a reset time.
  Result<void> clear_account_limit(records::HarnessId agent, std::string_view name);
  // The account to switch to when `current` hits a limit; none when no other one is "ok".
  std::optional<records::Account> next_ok_account(records::HarnessId agent, std::string_view current) const;
  // When `unix_ms` comes in local time, for messages about limits: "3:05pm" today, "Mon 3:05pm"
  // within the week, "Jan 12 3:05pm" after it.
  std::string local_clock_text(std::uint64_t unix_ms) const;

  // The read-modify-write the adding and editing of accounts go through: under the file's lock,
  // after the agent's accounts were refreshed as harness_accounts does, `change` edits the whole
  // list and says whether it changed it; a changed list is saved (keys into the vault). An error
  // of `change` is returned and nothing of its edit is saved.
  using Change = std::function<Result<bool>(std::vector<records::Account>& all)>;
  Result<void> change_accounts(records::HarnessId agent, const Change& change);
  // AccountListEdit: `change` edits the whole stored list under the file's lock, and the list is
  // saved whatever it did.
  Result<void> update_accounts(const std::function<void(std::vector<records::Account>&)>& change) override;
  // Removes a connection's key from the vault: the one way a key leaves it.
  Result<void> forget_credential(std::string_view harness, std::string_view name);
  // Puts a connection's key into the vault before the connection is saved with it, and only
  // there: when the vault can't keep it (no keyring, a refused write, or no vault at all) the
  // error says so, and nothing holds the key, in memory either.
  Result<void> store_credential(std::string_view harness, std::string_view name, std::string_view credential);

  const SigninSources& signin_sources() const { return m_signin; }
  base::Clock& clock() const { return m_clock; }

 private:
  Result<std::vector<records::Account>> read_locked() const;
  Result<void> write_locked(const std::vector<records::Account>& accounts) const;
  Result<void> write_file_locked(const std::vector<records::Account>& accounts) const;
  // Lifts passed limits and copies sign-in facts for the agent's accounts; gives whether the list
  // changed. The built-in account stays in the list only when the list changed.
  bool refresh_locked(std::vector<records::Account>& all, records::HarnessId agent) const;
  std::vector<records::Account> agent_view(const std::vector<records::Account>& all,
                                           records::HarnessId agent) const;
  // An account folder inside "<home>/.lumo/accounts" that went (removed by hand, a tidy-up) is
  // made again before an agent runs under the account, with a connection's provider files: Codex
  // refuses a CODEX_HOME that isn't there, and the other agents would miss their provider. The
  // sign-in a folder held is not brought back; the agent then asks for one.
  void restore_account_folder(records::HarnessId agent, const records::Account& account) const;
  // Runs `body` under the file's lock (none when there is no home).
  Result<void> locked(const std::function<Result<void>()>& body) const;

  AccountStoreOptions m_options;
  SigninSources m_signin;
  base::Clock& m_clock;
  base::Logger& m_log;
};

}  // namespace lumo::harness
