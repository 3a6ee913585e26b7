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

struct AccountSignInOptions {
  // The agent's program (the agent registry's finder); none when it is not installed.
  std::function<std::optional<std::filesystem::path>(records::HarnessId)> find_program;
  // The agent's own sign-in command for that program (the agent registry's login command).
  std::function<std::string(records::HarnessId, const std::optional<std::filesystem::path>&)> login_command;
  // Antigravity's billing kind for (sign-in type, keychain signed in, API key present): "none"
  // when not signed in (the agent registry's reader).
  std::function<std::string(const std::optional<std::string>&, bool, bool)> antigravity_billing_kind;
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
