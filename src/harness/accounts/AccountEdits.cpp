/*
 * Adds sign-in accounts, creates provider connections and changes them, each inside a
 * change_accounts callback that edits the agent's account list. Checks that need the list run in
 * the callback, ahead of its side effects. For a connection the order is vault, provider files,
 * then the list entry, so an error on the way leaves the list untouched. The vault isn't part of
 * the list, so its writes are undone by hand after a failed change; flags declared outside the
 * callback record what there is to undo.
 */
#include "harness/accounts/AccountEdits.h"

#include "base/Text.h"
#include "harness/accounts/AccountRecords.h"
#include "harness/accounts/ProviderFiles.h"
#include "platform/FileAccess.h"
#include "records/AgentStatus.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::harness {

using records::Account;
using records::HarnessId;

namespace {

// A key the vault could not keep stops the change: the page shows why, and nothing says saved.
Result<void> key_saved_or_refusal(Result<void> stored) {
  if (stored) return {};
  return stored.error().with_message(
      fmt::format("Lumo couldn't save the API key ({}), so nothing was saved", stored.error().message()));
}

// Absent and blank text both come back as none. Code that must tell "not given" from "cleared"
// tests the original field first, as update_connection does.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = base::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> address_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = base::trim(*text);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Returns the next free priority, one past the highest in use: 0 and 3 give 4. `none` is the
// answer when the list holds no account of the agent.
std::uint32_t highest_priority(const std::vector<Account>& all, HarnessId agent, std::uint32_t none) {
  std::optional<std::uint32_t> highest;
  for (const Account& a : all)
    if (a.harness == records::harness_id_text(agent)) highest = std::max(highest.value_or(0), a.priority);
  return highest ? *highest + 1 : none;
}

bool has_account(const std::vector<Account>& all, HarnessId agent, std::string_view name) {
  return std::any_of(all.begin(), all.end(), [&](const Account& a) { return is_account_of(a, agent, name); });
}

std::string display_name(HarnessId agent) {
  return std::string(records::harness_facts(agent).name);
}

}  // namespace

std::string account_name_from(std::string_view text) {
  std::string name = base::to_lower(base::trim(text));
  std::string out;
  // Each character, not each byte, becomes one "-".
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The lead byte tells the length of a UTF-8 character, so "é" gives one "-" and not two. A
    // stray continuation byte counts as one character, and a sequence cut off at the end just ends
    // the loop.
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    bool keep = length == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    out.push_back(keep ? static_cast<char>(c) : '-');
    i += length;
  }
  return out;
}

// Names are lower case because create_connection lower-cases its input before looking here. A
// provider added for Claude or Gemini also needs a branch in add_provider_vars, which sets nothing
// for a name it doesn't know.
std::vector<std::string_view> agent_providers(HarnessId agent) {
  switch (agent) {
    case HarnessId::Claude: return {"anthropic", "openrouter", "bedrock", "vertex", "ollama", "lmstudio", "custom"};
    case HarnessId::Codex: return {"openai", "openrouter", "ollama", "lmstudio", "custom"};
    case HarnessId::Gemini: return {"google", "vertex"};
    case HarnessId::OpenCode:
    case HarnessId::Pi: return {"anthropic", "openai", "google", "openrouter", "ollama", "lmstudio", "custom"};
    case HarnessId::Cursor: break;
  }
  return {};
}

Result<AddedAccount> add_account(AccountStore& store, const AccountSignIn& signin, HarnessId agent,
                                 std::string_view name_text) {
  std::string name = account_name_from(name_text);
  // Tested after normalising, so " Default " is refused as well.
  if (name.empty() || name == kDefaultAccount) return Error("pick another name");
  if (agent == HarnessId::Cursor) return Error(fmt::format("{} supports a single account", display_name(agent)));
  auto home = store.account_home_path(agent, name);
  if (!home) return Error("the accounts can't be stored: no home folder");
  TRY(store.change_accounts(agent, [&](std::vector<Account>& all) -> Result<bool> {
    // Checked against the list being changed, not an earlier copy of it.
    if (has_account(all, agent, name)) return Error(fmt::format("account \"{}\" already exists", name));
    // The folder comes before the entry, so a failure here adds no account without a folder.
    TRY(platform::create_dirs(*home, platform::DirAccess::Private));
    std::uint32_t priority = highest_priority(all, agent, 1);
    all.push_back(new_account(agent, name, home->string(), priority));
    return true;
  }));
  return AddedAccount{name, signin.account_login_command(agent, name)};
}

Result<Account> create_connection(AccountStore& store, HarnessId agent, std::string_view name_text,
                               std::string_view provider_text, const ConnectionFields& fields, base::Logger& log) {
  if (agent == HarnessId::Cursor) return Error("Cursor's CLI only supports its own account");
  std::string name = account_name_from(name_text);
  if (name.empty() || name == kDefaultAccount) return Error("pick another name");
  std::string provider = base::to_lower(base::trim(provider_text));
  auto allowed = agent_providers(agent);
  if (std::find(allowed.begin(), allowed.end(), provider) == allowed.end())
    return Error(fmt::format("{} can't use provider {}", display_name(agent), provider));
  auto home = store.account_home_path(agent, name);
  if (!home) return Error("the accounts can't be stored: no home folder");

  Account added;
  // Kept outside the callback because the change can still fail after the key has reached the
  // vault.
  bool key_stored = false;
  auto changed = store.change_accounts(agent, [&](std::vector<Account>& all) -> Result<bool> {
    if (has_account(all, agent, name)) return Error(fmt::format("connection \"{}\" already exists", name));
    TRY(platform::create_dirs(*home, platform::DirAccess::Private));
    Account account = new_account(agent, name, home->string(), highest_priority(all, agent, 0));
    account.kind = "api";
    account.provider = provider;
    account.credential = trimmed_or_none(fields.credential);
    account.base_url = address_or_none(fields.base_url);
    // Only a new connection falls back to the provider's default address; update_connection leaves
    // a cleared address empty.
    if (!account.base_url) account.base_url = default_provider_base_url(provider);
    account.region = trimmed_or_none(fields.region);
    account.project = trimmed_or_none(fields.project);
    account.models = fields.models;
    // Made from the filled-in account, so it has to follow the fields above.
    account.label = connection_label(account);
    // The key goes into the vault first: a connection is never saved with a key that only seems
    // kept.
    if (account.credential) {
      TRY(key_saved_or_refusal(store.store_credential(account.harness, name, *account.credential)));
      key_stored = true;
    }
    TRY(write_provider_files(agent, account, store.clock(), log));
    all.push_back(account);
    added = account;
    return true;
  });
  if (!changed) {
    // The duplicate check runs before the vault write, so this can't remove the key of a
    // connection that is already listed.
    if (key_stored) (void)store.forget_credential(records::harness_id_text(agent), name);  // logged there
    return changed.error();
  }
  // A key left from an earlier connection of that name must not come back with this one.
  if (!added.credential) (void)store.forget_credential(added.harness, added.name);
  return added;
}

Result<Account> update_connection(AccountStore& store, HarnessId agent, std::string_view name,
                                  const ConnectionChange& change, base::Logger& log) {
  Account updated;
  // The key the vault held before a new one was stored, to put back when the change fails.
  std::optional<std::optional<std::string>> replaced;
  auto changed = store.change_accounts(agent, [&](std::vector<Account>& all) -> Result<bool> {
    // Matches connections only; a sign-in account of the same name is not found. The name is
    // compared as given, without account_name_from.
    auto at = std::find_if(all.begin(), all.end(),
                           [&](const Account& a) { return is_account_of(a, agent, name) && is_connection(a); });
    if (at == all.end()) return Error(fmt::format("no API connection \"{}\"", name));
    // Edited as a copy, so a failure in the vault or the provider files leaves the listed entry as
    // it was.
    Account account = *at;
    // Tests the given field, not the trimmed one: absent keeps the old key, while "  " clears it.
    if (change.credential) account.credential = trimmed_or_none(change.credential);
    if (change.base_url) account.base_url = address_or_none(change.base_url);
    if (change.region) account.region = trimmed_or_none(change.region);
    if (change.project) account.project = trimmed_or_none(change.project);
    if (change.models) account.models = *change.models;
    account.label = connection_label(account);
    account.state = "ok";
    account.limited_until.reset();
    if (change.credential && account.credential) {
      TRY(key_saved_or_refusal(store.store_credential(account.harness, account.name, *account.credential)));
      // Set only once the new key is stored, and read while the entry still holds the old one.
      replaced = at->credential;
    }
    TRY(write_provider_files(agent, account, store.clock(), log));
    *at = account;
    updated = account;
    return true;
  });
  if (!changed) {
    // Puts the vault back as it was: the old key is stored again, or the new one is removed when
    // there was none.
    if (replaced) {
      const std::string harness(records::harness_id_text(agent));
      if (*replaced)
        (void)store.store_credential(harness, name, **replaced);  // logged there
      else
        (void)store.forget_credential(harness, name);  // logged there
    }
    return changed.error();
  }
  // A cleared key leaves the vault only after the change has gone through, so a failed change
  // still has it.
  if (change.credential && !updated.credential) TRY(store.forget_credential(updated.harness, updated.name));
  return updated;
}

}  // namespace lumo::harness
