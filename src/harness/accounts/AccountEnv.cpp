/*
 * Gives each agent's usual configuration folder and answers account questions for a user with only
 * the built-in account. That account is made afresh on each call, so nothing is stored or shared.
 */
#include "harness/accounts/AccountEnv.h"

namespace lumo::harness {

std::filesystem::path default_harness_home_dir(records::HarnessId agent, const std::filesystem::path& home,
                                               const std::optional<std::filesystem::path>& gemini_home) {
  using records::HarnessId;
  switch (agent) {
    case HarnessId::Claude: return home / ".claude";
    case HarnessId::Codex: return home / ".codex";
    // The override replaces the whole path; nothing is appended to it.
    case HarnessId::Gemini: return gemini_home ? *gemini_home : home / ".gemini";
    case HarnessId::OpenCode: return home / ".local" / "share" / "opencode";
    case HarnessId::Cursor: return home / ".cursor";
    case HarnessId::Pi: return home / ".pi" / "agent";
  }
  return home;
}

std::vector<records::Account> NoAccounts::harness_accounts(records::HarnessId agent) const {
  records::Account account;
  account.harness = std::string(records::harness_id_text(agent));
  account.name = "default";
  return {account};
}

std::optional<records::Account> NoAccounts::find_account(records::HarnessId agent, std::string_view name) const {
  // The match is exact: "Default" or an empty name finds nothing.
  if (name != "default") return std::nullopt;
  return harness_accounts(agent).front();
}

std::optional<std::filesystem::path> NoAccounts::harness_home_dir(records::HarnessId agent, std::string_view) const {
  // An unknown home gives none even when a Gemini folder is set; the account name plays no part.
  if (m_home.empty()) return std::nullopt;
  return default_harness_home_dir(agent, m_home, m_gemini_home);
}

}  // namespace lumo::harness
