// Accounts for the usage and billing tests: a list the test fills, the built-in "default" of each
// agent added when the list has none, every account's variables taken from `env`, and the list's
// updates counted.
#pragma once

#include "harness/accounts/AccountEnv.h"
#include "harness/accounts/AccountLimits.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::testing {

class ListedAccounts final : public harness::AccountLookup, public harness::AccountListEdit {
 public:
  explicit ListedAccounts(std::filesystem::path home) : m_home(std::move(home)) {}

  // Returns the stored entry, so a test can fill in further fields such as the home. The next add
  // may move the vector's storage and leave the reference dangling, so finish with it first.
  records::Account& add(records::HarnessId agent, std::string name, std::string kind = "subscription") {
    records::Account account;
    account.harness = std::string(records::harness_id_text(agent));
    account.name = std::move(name);
    account.kind = std::move(kind);
    accounts.push_back(account);
    return accounts.back();
  }

  platform::EnvPairs account_agent_env(std::string_view agent, std::optional<std::string_view> account) const override {
    std::lock_guard guard(m_mutex);
    // Notes who was asked for, as "codex:work" or "codex:(none)"; the list is mutable because this
    // method is const.
    env_asked.push_back(std::string(agent) + ":" + std::string(account.value_or("(none)")));
    return env;
  }

  std::vector<records::Account> harness_accounts(records::HarnessId agent) const override {
    std::lock_guard guard(m_mutex);
    std::vector<records::Account> found;
    const std::string_view text = records::harness_id_text(agent);
    for (const records::Account& account : accounts)
      if (account.harness == text) found.push_back(account);
    bool has_default = false;
    for (const records::Account& account : found) has_default = has_default || account.name == "default";
    // The built-in entry goes first, and only into the copy that is returned: accounts itself
    // stays as the test filled it.
    if (!has_default) {
      records::Account builtin;
      builtin.harness = std::string(text);
      builtin.name = "default";
      found.insert(found.begin(), builtin);
    }
    return found;
  }

  std::optional<records::Account> find_account(records::HarnessId agent, std::string_view name) const override {
    // Takes no lock of its own, because harness_accounts locks m_mutex and a std::mutex must not
    // be locked twice by one thread. Going through it also means "default" is found in an empty
    // list.
    for (records::Account& account : harness_accounts(agent))
      if (account.name == name) return account;
    return std::nullopt;
  }

  std::optional<std::filesystem::path> harness_home_dir(records::HarnessId agent,
                                                        std::string_view name) const override {
    auto account = find_account(agent, name);
    // A home set on the account wins; otherwise, and for an unknown name, the agent's default
    // below m_home is used.
    if (account && account->home) return std::filesystem::path(*account->home);
    return harness::default_harness_home_dir(agent, m_home, std::nullopt);
  }

  Result<void> update_accounts(const std::function<void(std::vector<records::Account>&)>& change) override {
    std::lock_guard guard(m_mutex);
    // The change runs under the lock, so it must not call back into this object's lookups. The
    // count goes up for each call, even when the change leaves the list alone.
    change(accounts);
    ++saves;
    return {};
  }

  std::vector<records::Account> accounts;
  platform::EnvPairs env;
  mutable std::vector<std::string> env_asked;
  int saves = 0;

 private:
  std::filesystem::path m_home;
  mutable std::mutex m_mutex;
};

}  // namespace lumo::testing
