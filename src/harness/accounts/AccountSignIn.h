// Signing an account in and asking whether it is: the PowerShell command that signs an agent in
// under one account (its folder variables in front of the agent's own login command), and the
// check behind the accounts list's sign-in state, which reads the agent's files or, for Claude
// Code, asks the program itself.
#pragma once

#include "harness/accounts/AccountStore.h"
#include "platform/ProgramContext.h"
#include "records/HarnessId.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {

// What the agent registry knows of an agent's program and sign-in.
class AgentSignInFacts {
 public:
  virtual ~AgentSignInFacts() = default;
  // The agent's program; none when it is not installed.
  virtual std::optional<std::filesystem::path> find_program(records::HarnessId agent) const = 0;
  // The agent's own sign-in command for that program, as PowerShell runs it; empty for none.
  virtual std::string login_command(records::HarnessId agent,
                                    const std::optional<std::filesystem::path>& program) const = 0;
  // Antigravity's billing kind for its sign-in type, whether the keychain holds a Google sign-in
  // and whether an API key is present: "none" when not signed in.
  virtual std::string antigravity_billing_kind(const std::optional<std::string>& auth_type,
                                               bool keychain_signed_in, bool api_key) const = 0;
};

// Knows no agent: no program, no sign-in command, never signed in to Antigravity.
class NoAgentSignInFacts final : public AgentSignInFacts {
 public:
  std::optional<std::filesystem::path> find_program(records::HarnessId) const override {
    return std::nullopt;
  }
  std::string login_command(records::HarnessId, const std::optional<std::filesystem::path>&) const override {
    return {};
  }
  std::string antigravity_billing_kind(const std::optional<std::string>&, bool, bool) const override {
    return "none";
  }
};

// One for every sign-in made without the agent registry.
const AgentSignInFacts& no_agent_sign_in_facts();

struct AccountSignInOptions {
  // The agent registry's facts; must outlive the sign-in.
  std::reference_wrapper<const AgentSignInFacts> agent = no_agent_sign_in_facts();
  // How long Claude Code's sign-in report may take (timed on the programs' clock) before the
  // account counts as signed out.
  std::chrono::milliseconds status_limit = std::chrono::seconds(20);
};

class AccountSignIn {
 public:
  AccountSignIn(AccountStore& store, platform::ProgramContext programs, AccountSignInOptions options)
      : m_store(store), m_programs(std::move(programs)), m_options(std::move(options)) {}

  // "$env:NAME='value'; " for each variable of the account (never its key), then the agent's
  // login command. The built-in account gets the login command alone.
  std::string account_login_command(records::HarnessId agent, std::string_view name) const;
  // Never fails: whatever goes wrong on the way counts as not signed in. A connection is signed
  // in. May run Claude Code and wait for it (up to `status_limit`).
  bool account_signed_in(records::HarnessId agent, std::string_view name) const;
  // Antigravity's token file in the folder, or its keychain entry where the system has one.
  bool gemini_keychain_signed_in(const std::filesystem::path& folder) const;

 private:
  bool claude_signed_in(const std::optional<std::string>& home) const;

  AccountStore& m_store;
  platform::ProgramContext m_programs;
  AccountSignInOptions m_options;
};

}  // namespace lumo::harness
