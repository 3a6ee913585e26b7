/*
 * Builds the command that signs an agent in under an account, and answers whether an account is
 * signed in. account_login_command puts the account's variables, in PowerShell or sh form by the
 * programs' path style, before the agent's login command. account_signed_in takes the record from
 * the store and then branches by agent: some have a file in their folder read, while Claude Code
 * and the system's keychain tool are run as programs under a time limit.
 */
#include "harness/accounts/AccountSignIn.h"

#include "base/JsonTree.h"
#include "harness/actions/AgentTerminalLines.h"
#include "harness/accounts/AccountAgentEnv.h"
#include "harness/accounts/AccountRecords.h"
#include "harness/detail/AgentJsonReaders.h"
#include "platform/AgentPrograms.h"
#include "platform/FileAccess.h"
#include "platform/ProgramResolution.h"
#include "workspace/WorkspaceScripts.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

using records::Account;
using records::HarnessId;

// The static is made on the first call and lives until the program ends, so the reference that
// AccountSignInOptions holds by default stays valid.
const AgentSignInFacts& no_agent_sign_in_facts() {
  // Holds nothing: shared by every sign-in made without the agent registry.
  static const NoAgentSignInFacts none;
  return none;
}

std::string AccountSignIn::account_login_command(HarnessId agent, std::string_view name) const {
  const bool windows = m_programs.style() == platform::PathStyle::Windows;
  std::string prefix;
  if (name != kDefaultAccount) {
    auto account = m_store.find_account(agent, name);
    if (account) {
      const platform::EnvPairs pairs = account_env_pairs(agent, *account);
      prefix = windows ? powershell_env_prefix(pairs, account->credential) : sh_env_prefix(pairs, account->credential);
    }
  }
  std::optional<std::filesystem::path> program = m_options.agent.get().find_program(agent);
  std::string login = windows ? m_options.agent.get().login_command(agent, program)
                              : sh_command_line(login_plan(agent, program));
  // No sign-in command here (Antigravity signs in inside Lumo): nothing to run, not the variables alone.
  if (login.empty()) return {};
  return prefix + login;
}

bool AccountSignIn::account_signed_in(HarnessId agent, std::string_view name) const {
  auto all = m_store.load_accounts();
  if (!all) return false;
  std::optional<Account> account;
  for (const Account& a : *all)
    if (is_account_of(a, agent, name)) {
      account = a;
      break;
    }
  // The list comes as it is stored, and the default account need not be in it; a fresh record
  // stands in for that one. Another name that isn't listed counts as not signed in.
  if (!account) {
    if (name != kDefaultAccount) return false;
    account = new_account(agent, std::string(kDefaultAccount), std::nullopt, 0);
  }
  if (is_connection(*account)) return true;

  base::Clock& clock = m_store.clock();
  // Called only in the branches that need a folder, because harness_home_dir reads the account
  // list again under the store's lock.
  auto folder = [&] { return m_store.harness_home_dir(agent, name).value_or(std::filesystem::path()); };
  switch (agent) {
    // Passes the record's own home, not folder(): with none, claude_signed_in leaves
    // CLAUDE_CONFIG_DIR unset on the command.
    case HarnessId::Claude: return claude_signed_in(account->home);
    case HarnessId::Codex: {
      auto text = platform::read_bytes_retry(folder() / "auth.json", clock);
      if (!text) return false;
      return text->find("access_token") != std::string::npos || text->find("OPENAI_API_KEY") != std::string::npos;
    }
    case HarnessId::Gemini: {
      std::filesystem::path home = folder();
      const SigninSources& sources = m_store.signin_sources();
      std::optional<std::string> type = sources.readers.get().antigravity_auth_type(home);
      bool keychain = gemini_keychain_signed_in(home);
      bool key = !m_programs.env.get("GEMINI_API_KEY").value_or("").empty();
      // The three findings are only gathered here; the registry weighs them, and whatever it
      // answers other than "none" counts as signed in.
      return m_options.agent.get().antigravity_billing_kind(type, keychain, key) != "none";
    }
    case HarnessId::OpenCode:
    case HarnessId::Pi: {
      auto text = platform::read_bytes_retry(folder() / "auth.json", clock);
      if (!text) return false;
      auto value = base::parse_json(*text);
      // At least one entry is needed: "{}" counts as signed out, and so does an array or text that
      // isn't JSON.
      return value && value->is_object() && !value->empty();
    }
    case HarnessId::Cursor: return name == kDefaultAccount;
  }
  return false;
}

bool AccountSignIn::claude_signed_in(const std::optional<std::string>& home) const {
  auto program = platform::find_on_path_dirs({"claude"}, m_programs);
  if (!program) return false;
  platform::ProcCommand command = workspace::claude_code_command(program->string(), m_programs);
  command.args({"auth", "status", "--json"});
  if (home) command.env("CLAUDE_CONFIG_DIR", *home);
  // With no input to read, the program can't sit waiting for someone to type.
  command.set_stdin(platform::Stdio::Null);
  auto output = platform::command_output_limited(command, m_options.status_limit, *m_programs.clock);
  if (!output || output->timed_out) return false;
  auto value = base::parse_json(output->out);
  // The report alone decides, not the exit code; a report without the flag counts as signed out.
  return value && logged_in_flag(*value).value_or(false);
}

bool AccountSignIn::gemini_keychain_signed_in(const std::filesystem::path& folder) const {
  // With the error code, a folder that can't be looked into counts as having no token file and the
  // keychain is asked next, instead of an exception.
  std::error_code ec;
  if (std::filesystem::exists(folder / "antigravity-acp" / "acp_token.json", ec)) return true;
  platform::ProcCommand command = platform::proc_command("/usr/bin/security", m_programs);
  if (command.setup_error()) return false;
  // Asks only whether the entry exists: without -w or -g the tool doesn't print the password, and
  // it exits with 0 when it finds the entry.
  command.args({"find-generic-password", "-s", "gemini", "-a", "antigravity-acp"});
  command.set_stdin(platform::Stdio::Null);
  auto output = platform::command_output_limited(command, m_options.status_limit, *m_programs.clock);
  return output && !output->timed_out && output->status.code == 0;
}

}  // namespace lumo::harness
