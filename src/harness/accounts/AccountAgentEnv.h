// What running an agent under one account means for its process: the variables that point it at
// the account's own configuration folder and, for a provider connection, at the provider with the
// connection's key; and which configuration folder belongs to the account. The built-in account
// changes nothing: the agent runs with the user's own environment and its usual folder.
#pragma once

#include "platform/ProcessCommand.h"
#include "records/Account.h"
#include "records/HarnessId.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::harness {

// The variable the provider files written for Codex, OpenCode and pi name as their key's source.
inline constexpr std::string_view kProviderKeyVar = "LUMO_PROVIDER_KEY";

// The folder variables (when the account has a home) and then, for a connection, the provider
// variables of its agent and provider, in order. A variable given the empty text is set empty.
platform::EnvPairs account_env_pairs(records::HarnessId agent, const records::Account& account);

// The agent's configuration folder for `account` (none: the built-in account or one not stored):
// the account's home ("<home>/opencode" for OpenCode) when it has one, else the agent's usual
// folder under `user_home` (`gemini_home` for Antigravity when set).
std::filesystem::path account_config_folder(records::HarnessId agent, const records::Account* account,
                                            const std::filesystem::path& user_home,
                                            const std::optional<std::filesystem::path>& gemini_home);

// The "$env:NAME='value'; " assignments that open an account's PowerShell sign-in command: every
// pair whose name is made only of ASCII letters, digits and "_", except one whose value is the
// account's key, which never goes into a command.
std::string powershell_env_prefix(const platform::EnvPairs& pairs, const std::optional<std::string>& credential);
// The same for a POSIX shell: "export NAME='value'; " for the same pairs, the key left out alike.
std::string sh_env_prefix(const platform::EnvPairs& pairs, const std::optional<std::string>& credential);

}  // namespace lumo::harness
