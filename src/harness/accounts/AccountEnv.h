// What the rest of the agent code asks of the user's accounts for the agents: which accounts an
// agent has, one of them by name, its configuration folder, and the environment an agent process
// gets under one of them (a Codex account with a folder of its own gets its `CODEX_HOME`, an
// OpenCode one its `XDG_DATA_HOME`). AccountStore realises it; NoAccounts stands for a user
// with only the built-in "default" account of every agent, run with the user's own environment.
#pragma once

#include "platform/ProcessCommand.h"
#include "records/Account.h"
#include "records/HarnessId.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lumo::harness {

class AccountEnv {
 public:
  virtual ~AccountEnv() = default;
  // The (name, value) variables added for `agent` (a harness id) under the named account, or
  // under the agent's default account without one.
  virtual platform::EnvPairs account_agent_env(std::string_view agent,
                                               std::optional<std::string_view> account) const = 0;
};

class AccountLookup : public AccountEnv {
 public:
  // The agent's accounts in priority order, always with the built-in "default"; an account whose
  // `limited_until` has passed comes back with `state` "ok".
  virtual std::vector<records::Account> harness_accounts(records::HarnessId agent) const = 0;
  virtual std::optional<records::Account> find_account(records::HarnessId agent,
                                                       std::string_view name) const = 0;
  // The agent's configuration folder for that account: the account's own folder when it has one,
  // else the agent's default folder in the user's home (none when the home folder is unknown).
  virtual std::optional<std::filesystem::path> harness_home_dir(records::HarnessId agent,
                                                                std::string_view name) const = 0;
};

// The configuration folder an agent uses when the account names no folder of its own: under the
// user's `home`, ".claude", ".codex", ".gemini" (or `gemini_home` when set: GEMINI_HOME),
// ".local/share/opencode", ".cursor", ".pi/agent".
std::filesystem::path default_harness_home_dir(records::HarnessId agent, const std::filesystem::path& home,
                                               const std::optional<std::filesystem::path>& gemini_home);

// Only the built-in "default" account of every agent, with nothing added to the environment and
// the agents' default folders under `home`.
class NoAccounts final : public AccountLookup {
 public:
  explicit NoAccounts(std::filesystem::path home = {}, std::optional<std::filesystem::path> gemini_home = {})
      : m_home(std::move(home)), m_gemini_home(std::move(gemini_home)) {}
  platform::EnvPairs account_agent_env(std::string_view, std::optional<std::string_view>) const override {
    return {};
  }
  std::vector<records::Account> harness_accounts(records::HarnessId agent) const override;
  std::optional<records::Account> find_account(records::HarnessId agent, std::string_view name) const override;
  std::optional<std::filesystem::path> harness_home_dir(records::HarnessId agent,
                                                        std::string_view name) const override;

 private:
  std::filesystem::path m_home;
  std::optional<std::filesystem::path> m_gemini_home;
};

}  // namespace lumo::harness
