/*
 * Builds the environment for running an agent under an account and turns such variables into shell
 * text. Folder variables come from the account's home and provider variables from its kind,
 * provider and key, so a sign-in account with a home gets only the former. The two prefix
 * functions filter the pairs in the same way and differ in the syntax and quoting of their shell.
 * A change to the filter has to be made in both.
 */
#include "harness/accounts/AccountAgentEnv.h"

#include "harness/accounts/AccountEnv.h"
#include "platform/CommandLineText.h"

namespace lumo::harness {

using records::Account;
using records::HarnessId;

namespace {

void add_folder_vars(platform::EnvPairs& env, HarnessId agent, const std::string& home) {
  switch (agent) {
    case HarnessId::Claude: env.emplace_back("CLAUDE_CONFIG_DIR", home); break;
    case HarnessId::Codex: env.emplace_back("CODEX_HOME", home); break;
    case HarnessId::Gemini: env.emplace_back("GEMINI_HOME", home); break;
    case HarnessId::OpenCode:
      // OpenCode takes two roots: a home of "/a/work" gives data under "/a/work" and configuration
      // under "/a/work/config". The agent adds its own "opencode" folder below the data root,
      // which is why account_config_folder appends that name.
      env.emplace_back("XDG_DATA_HOME", home);
      env.emplace_back("XDG_CONFIG_HOME", home + "/config");
      break;
    case HarnessId::Cursor: break;
    case HarnessId::Pi: env.emplace_back("PI_CODING_AGENT_DIR", home); break;
  }
}

// For Claude and Gemini a provider without a branch adds nothing; for Codex, OpenCode and pi it
// falls through to kProviderKeyVar, the name their provider files refer to.
void add_provider_vars(platform::EnvPairs& env, HarnessId agent, const Account& account) {
  const std::string key = account.credential.value_or("");
  // Stands in for a missing key where a keyless server may be used, so the variable is never empty
  // there.
  const std::string key_or_local = key.empty() ? "local" : key;
  const std::string& provider = account.provider;
  auto add = [&](std::string_view name, std::string value) { env.emplace_back(std::string(name), std::move(value)); };
  // Skips only an absent value; one that is present but empty is still set, as empty.
  auto add_when = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value) add(name, *value);
  };
  switch (agent) {
    case HarnessId::Claude:
      if (provider == "anthropic") {
        add("ANTHROPIC_API_KEY", key);
      } else if (provider == "bedrock") {
        add("CLAUDE_CODE_USE_BEDROCK", "1");
        add_when("AWS_REGION", account.region);
        add_when("AWS_PROFILE", account.project);
      } else if (provider == "vertex") {
        add("CLAUDE_CODE_USE_VERTEX", "1");
        add_when("CLOUD_ML_REGION", account.region);
        add_when("ANTHROPIC_VERTEX_PROJECT_ID", account.project);
      } else if (provider == "openrouter" || provider == "ollama" || provider == "lmstudio" ||
                 provider == "custom") {
        add("ANTHROPIC_BASE_URL", account.base_url.value_or(""));
        add("ANTHROPIC_AUTH_TOKEN", key_or_local);
        // Claude Code prefers a key to the token; an inherited one would go to the wrong server.
        add("ANTHROPIC_API_KEY", "");
      }
      break;
    case HarnessId::Codex:
      if (provider == "openai")
        add("OPENAI_API_KEY", key);
      else
        add(kProviderKeyVar, key_or_local);
      break;
    case HarnessId::Gemini:
      if (provider == "google") {
        add("GEMINI_API_KEY", key);
      } else if (provider == "vertex") {
        // The key is optional here: without one the variable is left out rather than set empty.
        if (!key.empty()) add("GOOGLE_API_KEY", key);
        add_when("GOOGLE_CLOUD_PROJECT", account.project);
        add_when("GOOGLE_CLOUD_LOCATION", account.region);
      }
      break;
    case HarnessId::OpenCode:
    case HarnessId::Pi:
      if (provider == "openai")
        add("OPENAI_API_KEY", key);
      else if (provider == "google")
        add("GEMINI_API_KEY", key);
      else if (provider == "openrouter")
        add("OPENROUTER_API_KEY", key);
      else if (provider == "anthropic")
        add("ANTHROPIC_API_KEY", key);
      else
        add(kProviderKeyVar, key_or_local);
      break;
    case HarnessId::Cursor: break;
  }
}

// Names go into the shell text unquoted, so one such as "A;B" or an empty one must not get
// through.
bool is_plain_var_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

platform::EnvPairs account_env_pairs(HarnessId agent, const Account& account) {
  platform::EnvPairs env;
  if (account.home) add_folder_vars(env, agent, *account.home);
  if (account.kind == "api") add_provider_vars(env, agent, account);
  return env;
}

std::filesystem::path account_config_folder(HarnessId agent, const Account* account,
                                            const std::filesystem::path& user_home,
                                            const std::optional<std::filesystem::path>& gemini_home) {
  // A null account and an account without a home both fall back to the agent's usual folder.
  if (account && account->home) {
    std::filesystem::path home = *account->home;
    return agent == HarnessId::OpenCode ? home / "opencode" : home;
  }
  return default_harness_home_dir(agent, user_home, gemini_home);
}

std::string powershell_env_prefix(const platform::EnvPairs& pairs, const std::optional<std::string>& credential) {
  std::string prefix;
  for (const auto& [name, value] : pairs) {
    if (!is_plain_var_name(name)) continue;
    // The key is recognised by its value, not by the variable's name, so it is left out whichever
    // variable carries it. Without a credential no pair is dropped here, and a "local" placeholder
    // stays in.
    if (credential && value == *credential) continue;
    prefix += "$env:" + name + "=" + platform::powershell_quote(value) + "; ";
  }
  return prefix;
}

std::string sh_env_prefix(const platform::EnvPairs& pairs, const std::optional<std::string>& credential) {
  std::string prefix;
  for (const auto& [name, value] : pairs) {
    if (!is_plain_var_name(name)) continue;
    // The same test as for PowerShell: by value, so the key stays out under whatever name it has.
    if (credential && value == *credential) continue;
    prefix += "export " + name + "=" + platform::sh_quote(value) + "; ";
  }
  return prefix;
}

}  // namespace lumo::harness
