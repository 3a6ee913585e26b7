/*
 * Keeps the account list in accounts.json and the accounts' keys in the vault when there is one.
 * An operation runs its body through locked(): read_locked loads the list, refresh_locked may
 * bring one agent's records up to date, and write_locked saves keys and file. The helpers ending
 * in _locked take no lock themselves and count on being called inside such a body. Listing an
 * agent's accounts can therefore write the file too. What callers get for one agent goes through
 * agent_view, which makes sure the default account is there.
 */
#include "harness/accounts/AccountStore.h"

#include "base/Text.h"
#include "harness/accounts/AccountAgentEnv.h"
#include "harness/accounts/AccountRecords.h"
#include "harness/accounts/ProviderFiles.h"
#include "platform/AtomicWrite.h"
#include "platform/FileAccess.h"
#include "platform/FileLock.h"
#include "platform/JsonFile.h"
#include "platform/SystemInfo.h"
#include "platform/Vault.h"

#include <fmt/format.h>

#include <algorithm>

namespace lumo::harness {

using records::Account;
using records::HarnessId;

// m_signin is filled once here and handed to each agent_signin_info call in refresh_locked, so the
// sign-in readers work with the same homes and clock as the store.
AccountStore::AccountStore(AccountStoreOptions options, base::Clock& clock, base::Logger& log)
    : m_options(std::move(options)), m_clock(clock), m_log(log) {
  m_signin.user_home = m_options.home;
  m_signin.gemini_home = m_options.gemini_home;
  m_signin.clock = &m_clock;
  m_signin.readers = m_options.signin_readers;
}

std::optional<std::filesystem::path> AccountStore::accounts_file_path() const {
  if (!m_options.home) return std::nullopt;
  return *m_options.home / ".lumo" / "accounts.json";
}

// Only builds the path and makes no folder. restore_account_folder recognises account folders by
// the same ".lumo/accounts" root, so the two have to change together.
std::optional<std::filesystem::path> AccountStore::account_home_path(HarnessId agent, std::string_view name) const {
  if (!m_options.home) return std::nullopt;
  return *m_options.home / ".lumo" / "accounts" / std::string(records::harness_id_text(agent)) / std::string(name);
}

// Runs the body while holding the lock on the accounts file; if the lock can't be had, the body
// doesn't run and that error is returned. The bodies in this class call only helpers that take no
// lock, so it is not taken twice.
Result<void> AccountStore::locked(const std::function<Result<void>()>& body) const {
  auto path = accounts_file_path();
  if (!path) return body();
  // Without a data folder there is no file to guard yet; listing makes none. A write then makes
  // the folder itself.
  std::error_code ec;
  if (!std::filesystem::is_directory(path->parent_path(), ec)) return body();
  // The lock needs a name to live until the body has returned; a temporary would let go of it
  // before the read and write it guards.
  auto lock = TRY(platform::FileLock::acquire(*path, m_clock));
  return body();
}

Result<std::vector<Account>> AccountStore::read_locked() const {
  auto path = accounts_file_path();
  if (!path) return std::vector<Account>{};
  auto bytes = platform::read_bytes_retry(*path, m_clock);
  if (!bytes) {
    // Only a missing file means an empty list. Another read error must be passed on, or the next
    // save would replace the real accounts with an empty list.
    if (bytes.error().kind() == base::ErrorKind::NotFound) return std::vector<Account>{};
    return bytes.error().with_context(fmt::format("{} can't be read", path->string()));
  }
  auto parsed = records::parse_accounts_json(*bytes);
  if (!parsed) {
    platform::set_file_aside(*path, parsed.error().message(), m_clock, m_log);
    // symlink_status looks at the name itself, so a dangling link still counts as there. A status
    // that can't be read isn't not_found either and also ends in the error below.
    std::error_code ec;
    // A file that could not be moved aside must not be saved over either.
    if (std::filesystem::symlink_status(*path, ec).type() != std::filesystem::file_type::not_found)
      return Error(fmt::format("{} isn't a list of accounts and couldn't be set aside", path->string()));
    return std::vector<Account>{};
  }
  std::vector<Account> accounts = std::move(*parsed);

  // The file is rewritten only when each key found in it is in the vault. With two keys, one
  // already there and one saved now, moved is 1 and the file is rewritten; if that save fails, or
  // there is no vault, the file stays as it was and still holds its keys.
  bool file_had_keys = false;
  bool all_stored = true;
  std::size_t moved = 0;
  for (Account& account : accounts) {
    std::string key = account_vault_key(account.harness, account.name);
    std::optional<std::string> stored = m_options.vault ? m_options.vault->vault_get(key) : std::nullopt;
    if (account.credential) {
      file_had_keys = true;
      if (stored) {
        // For a connection the vault's key wins over the one in the file. The file's key still
        // counts in file_had_keys, so it leads to a rewrite although nothing was moved.
        if (is_connection(account)) account.credential = stored;
        continue;
      }
      if (!m_options.vault) {
        all_stored = false;
        continue;
      }
      if (auto saved = m_options.vault->vault_set(key, *account.credential); saved)
        ++moved;
      else
        all_stored = false;
      continue;
    }
    // A connection's record carries its key in memory, or none when the vault has none. For other
    // accounts the vault's key is left out of the record.
    if (is_connection(account)) account.credential = stored;
  }
  if (file_had_keys && all_stored) {
    // A failed rewrite doesn't fail the read. The keys are still in the file, so the next read
    // comes here again and finds them already in the vault.
    if (auto written = write_file_locked(accounts); !written)
      m_log.line(fmt::format("[lumo] accounts.json couldn't be rewritten without its keys: {}",
                             written.error().message()));
  }
  if (moved > 0) m_log.line("[secrets] moved account credentials from accounts.json to the Keychain");
  return accounts;
}

// Without a home there is nowhere to write, and that counts as success. Making the folder here is
// what lets the very first save work, when locked() ran without a lock because the folder wasn't
// there.
Result<void> AccountStore::write_file_locked(const std::vector<Account>& accounts) const {
  auto path = accounts_file_path();
  if (!path) return {};
  TRY(platform::create_dirs(path->parent_path(), platform::DirAccess::Private));
  return platform::write_file_atomic(*path, records::write_accounts_json(accounts), platform::WriteAccess::Private,
                                     platform::Durability::Synced, m_clock, m_log);
}

// Brings the connections' keys into the vault before the file is written. A connection without a
// key leaves its vault entry alone; taking one out is the work of forget_credential.
Result<void> AccountStore::write_locked(const std::vector<Account>& accounts) const {
  if (!accounts_file_path()) return {};
  for (const Account& account : accounts) {
    if (!is_connection(account) || !account.credential || !m_options.vault) continue;
    std::string key = account_vault_key(account.harness, account.name);
    // Skips the vault when the key hasn't changed, since this runs for the whole list on each
    // save. The record's key is trimmed for the comparison, so spaces around it don't count as a
    // change.
    if (m_options.vault->vault_get(key) == base::trim(*account.credential)) continue;
    if (auto saved = m_options.vault->vault_set(key, *account.credential); !saved)
      m_log.line("[secrets] " + saved.error().message());
  }
  return write_file_locked(accounts);
}

// Changes the agent's records in place and gives whether there is something to save: limits that
// have passed are cleared and the sign-in details are read again. Other agents' records are left
// alone.
bool AccountStore::refresh_locked(std::vector<Account>& all, HarnessId agent) const {
  const std::string_view harness = records::harness_id_text(agent);
  bool appended = false;
  if (std::none_of(all.begin(), all.end(), [&](const Account& a) { return is_account_of(a, agent, kDefaultAccount); })) {
    all.push_back(new_account(agent, std::string(kDefaultAccount), std::nullopt, 0));
    appended = true;
  }
  std::uint64_t now = m_clock.now_unix_ms();
  bool changed = false;
  for (Account& account : all) {
    if (account.harness != harness) continue;
    // The limit ends at its very millisecond: with limited_until 5000 the account is still limited
    // at 4999 and "ok" at 5000. One without a reset time would never come free, so it is cleared
    // at once. "expired" is not touched here.
    if (account.state == "limited" && (!account.limited_until || now >= *account.limited_until)) {
      account.state = "ok";
      account.limited_until.reset();
      changed = true;
    }
    // A connection's label and details stay as stored, since only the other accounts have a
    // sign-in to read. Its limit is cleared above, so this test must come after that.
    if (is_connection(account)) continue;
    std::optional<std::filesystem::path> home;
    if (account.home) home = std::filesystem::path(*account.home);
    SigninInfo info = agent_signin_info(agent, home, m_signin);
    // A label that can't be found now keeps the stored one, while detail, badge and providers
    // below are overwritten even when the new value is empty.
    if (info.label && info.label != account.label) {
      account.label = info.label;
      changed = true;
    }
    if (info.detail != account.detail) {
      account.detail = info.detail;
      changed = true;
    }
    if (info.badge != account.badge) {
      account.badge = info.badge;
      changed = true;
    }
    if (info.providers != account.providers) {
      account.providers = info.providers;
      changed = true;
    }
  }
  // A default account added just now is no reason to save by itself, so it is taken off again; it
  // is still the last entry, which is why pop_back removes the right one. agent_view puts it back
  // for the caller.
  if (appended && !changed) all.pop_back();
  return changed;
}

// Works on copies, so the caller's list stays as it is. An added default account has priority 0
// and goes in last, and the stable sort then puts it after others with 0 and before those with
// more: priorities 0 and 1 become 0, default, 1.
std::vector<Account> AccountStore::agent_view(const std::vector<Account>& all, HarnessId agent) const {
  std::vector<Account> view = accounts_of(all, agent);
  if (std::none_of(view.begin(), view.end(), [](const Account& a) { return a.name == kDefaultAccount; }))
    view.push_back(new_account(agent, std::string(kDefaultAccount), std::nullopt, 0));
  sort_by_priority(view);
  return view;
}

// Gives every agent's accounts without a refresh: a limit that has passed may still read
// "limited", and an agent's default account may be missing.
Result<std::vector<Account>> AccountStore::load_accounts() const {
  std::vector<Account> accounts;
  TRY(locked([&]() -> Result<void> {
    accounts = TRY(read_locked());
    return {};
  }));
  return accounts;
}

std::vector<Account> AccountStore::harness_accounts(HarnessId agent) const {
  std::vector<Account> view;
  auto done = locked([&]() -> Result<void> {
    auto all = TRY(read_locked());
    // A failed save is only logged, because the refreshed list in memory is still right for this
    // caller and the next call refreshes again.
    if (refresh_locked(all, agent)) {
      if (auto written = write_locked(all); !written)
        m_log.line(fmt::format("[lumo] accounts.json couldn't be saved: {}", written.error().message()));
    }
    view = agent_view(all, agent);
    return {};
  });
  if (!done) {
    m_log.line(fmt::format("[lumo] the accounts couldn't be read: {}", done.error().message()));
    // Callers get no error, so when the list can't be read the agent is left with its default
    // account alone.
    view = agent_view({}, agent);
  }
  return view;
}

// Goes through harness_accounts, so each call takes the lock, refreshes and may save. The default
// account is found even when the file can't be read.
std::optional<Account> AccountStore::find_account(HarnessId agent, std::string_view name) const {
  for (Account& account : harness_accounts(agent))
    if (account.name == name) return std::move(account);
  return std::nullopt;
}

// An empty name means the default account. Without an account home the folder is worked out from
// the user's home and gemini_home, and with no user's home either there is no answer.
std::optional<std::filesystem::path> AccountStore::harness_home_dir(HarnessId agent, std::string_view name) const {
  auto account = find_account(agent, name.empty() ? kDefaultAccount : name);
  if (account && account->home) return account_config_folder(agent, &*account, {}, std::nullopt);
  if (!m_options.home) return std::nullopt;
  return account_config_folder(agent, nullptr, *m_options.home, m_options.gemini_home);
}

platform::EnvPairs AccountStore::account_agent_env(std::string_view agent_text,
                                                   std::optional<std::string_view> name) const {
  if (!name || *name == kDefaultAccount) return {};
  auto agent = records::harness_id_from_text(agent_text);
  if (!agent) return {};
  auto account = find_account(*agent, *name);
  if (!account) return {};
  // The folder has to be there before the agent starts with variables that point to it.
  restore_account_folder(*agent, *account);
  return account_env_pairs(*agent, *account);
}

void AccountStore::restore_account_folder(HarnessId agent, const Account& account) const {
  if (!account.home || !m_options.home) return;
  const std::filesystem::path folder = std::filesystem::path(*account.home).lexically_normal();
  // Compares the paths as text, so it works for a folder that is gone. With home /u,
  // "/u/.lumo/accounts/a/b" gives "a/b", while "/u/x" gives "../../x" and is left alone: only
  // folders below the store's own root are made again.
  const std::filesystem::path relative = folder.lexically_relative(*m_options.home / ".lumo" / "accounts");
  if (relative.empty() || *relative.begin() == "..") return;
  std::error_code ec;
  // When the check itself fails it isn't known that the folder is gone, so nothing is made.
  if (std::filesystem::exists(folder, ec) || ec) return;
  const std::string which = fmt::format("{} account \"{}\"", records::harness_id_text(agent), account.name);
  if (auto made = platform::create_dirs(folder, platform::DirAccess::Private); !made) {
    m_log.line(fmt::format("[lumo] {}: its folder was gone and couldn't be made again: {}", which,
                           made.error().message()));
    return;
  }
  // The folder stays even when its provider files can't be written; that is logged and the caller
  // still gets the account's variables.
  if (auto written = write_provider_files(agent, account, m_clock, m_log); !written)
    m_log.line(fmt::format("[lumo] {}: its provider files couldn't be written again: {}", which,
                           written.error().message()));
  m_log.line(fmt::format("[lumo] {}: its folder was gone and was made again", which));
}

// The change works on a copy of the refreshed list and answers true to have it saved. On false its
// edits are dropped, even if it made some, and only the refresh is saved when that changed
// something.
Result<void> AccountStore::change_accounts(HarnessId agent, const Change& change) {
  return locked([&]() -> Result<void> {
    auto all = TRY(read_locked());
    bool refreshed = refresh_locked(all, agent);
    std::vector<Account> edited = all;
    auto changed = change(edited);
    if (!changed) {
      // The refresh is kept for next time; the change's own error is what the caller needs.
      if (refreshed) (void)write_locked(all);
      return changed.error();
    }
    if (*changed) return write_locked(edited);
    if (refreshed) return write_locked(all);
    return {};
  });
}

// Unlike change_accounts, this does no refresh and doesn't ask whether something changed: the list
// is written each time.
Result<void> AccountStore::update_accounts(const std::function<void(std::vector<Account>&)>& change) {
  return locked([&]() -> Result<void> {
    auto all = TRY(read_locked());
    change(all);
    return write_locked(all);
  });
}

// Swaps the account with the one delta places away in the order users see, a negative delta going
// towards the front; those in between keep their places.
Result<void> AccountStore::move_account(HarnessId agent, std::string_view name, std::int32_t delta) {
  return change_accounts(agent, [&](std::vector<Account>& all) -> Result<bool> {
    std::vector<Account> ordered = agent_view(all, agent);
    auto at = std::find_if(ordered.begin(), ordered.end(), [&](const Account& a) { return a.name == name; });
    if (at == ordered.end()) return Error(fmt::format("no account \"{}\"", name));
    std::int64_t i = at - ordered.begin();
    // The sum is made in 64 bits, so a large delta can't overflow and a negative one stays
    // negative for the check below. A move past either end is no error and changes nothing.
    std::int64_t j = i + delta;
    if (j < 0 || j >= static_cast<std::int64_t>(ordered.size())) return false;
    std::swap(ordered[static_cast<std::size_t>(i)], ordered[static_cast<std::size_t>(j)]);
    // Numbering them all anew makes the swap last: with equal priorities it would have no effect
    // after the next sort. For a, b, c with 0, 0, 5, moving c by -1 gives a 0, c 1, b 2.
    for (std::size_t k = 0; k < ordered.size(); ++k) ordered[k].priority = static_cast<std::uint32_t>(k);
    remove_agent_accounts(all, agent);
    // The agent's accounts go to the end of the stored list, which doesn't matter to the view
    // since it sorts by priority. A default account that was only in the view gets stored here.
    all.insert(all.end(), ordered.begin(), ordered.end());
    return true;
  });
}

Result<void> AccountStore::remove_account(HarnessId agent, std::string_view name) {
  // Taking it out of the list would have no lasting effect, since agent_view adds it whenever it
  // is missing.
  if (name == kDefaultAccount) return Error("the default account can't be removed");
  // The list is saved first and the key forgotten after. If the save fails, TRY returns here and
  // the account that is still listed keeps its key.
  TRY(locked([&]() -> Result<void> {
    auto all = TRY(read_locked());
    if (drop_named_account(all, agent, name) == 0) return Error(fmt::format("no account \"{}\"", name));
    return write_locked(all);
  }));
  // The account is gone either way; a key left in the keyring is logged there.
  (void)forget_credential(records::harness_id_text(agent), name);
  return {};
}

// Sets whatever state the account has back to "ok", "expired" included. A name that isn't there is
// no error. If the limit had already passed, the refresh has cleared it, changed stays false and
// the refresh is what gets saved.
Result<void> AccountStore::clear_account_limit(HarnessId agent, std::string_view name) {
  return change_accounts(agent, [&](std::vector<Account>& all) -> Result<bool> {
    bool changed = false;
    for (Account& account : all) {
      if (!is_account_of(account, agent, name)) continue;
      if (account.state != "ok" || account.limited_until) changed = true;
      account.state = "ok";
      account.limited_until.reset();
    }
    return changed;
  });
}

// harness_accounts has sorted by priority and cleared the limits that have passed, so "next"
// follows the priority order and an account whose limit just ended can be chosen.
std::optional<Account> AccountStore::next_ok_account(HarnessId agent, std::string_view current) const {
  return next_ok_in(harness_accounts(agent), current);
}

std::string AccountStore::local_clock_text(std::uint64_t unix_ms) const {
  const std::int64_t now_offset = platform::local_utc_offset_now(m_clock);
  // The offset is asked for the reset's own moment, in seconds, and today's offset stands in when
  // that can't be told. The text can start with a weekday or date, as local_reset_text decides.
  const std::int64_t offset =
      platform::local_utc_offset_at(static_cast<std::int64_t>(unix_ms / 1000)).value_or(now_offset);
  return harness::local_reset_text(unix_ms, offset, m_clock.now_unix_ms(), now_offset);
}

// Without a vault there is nothing to forget, so that is success, while store_credential fails
// there because the key would be lost. Both log a vault error and also return it, so a caller may
// drop the result.
Result<void> AccountStore::forget_credential(std::string_view harness, std::string_view name) {
  if (!m_options.vault) return {};
  auto removed = m_options.vault->vault_set(account_vault_key(harness, name), "");
  if (!removed) m_log.line("[secrets] " + removed.error().message());
  return removed;
}

Result<void> AccountStore::store_credential(std::string_view harness, std::string_view name,
                                            std::string_view credential) {
  if (!m_options.vault) return Error("there is no keyring to keep it in");
  auto stored = m_options.vault->vault_store(account_vault_key(harness, name), credential);
  if (!stored) m_log.line("[secrets] " + stored.error().message());
  return stored;
}

}  // namespace lumo::harness
