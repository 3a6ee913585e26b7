// The credential vault: the application's secrets (sign-in tokens, the agents' account keys) as
// one map from a name to a text, kept in the system's credential store and never in the data
// folder. Each process keeps a copy in memory, loaded on first use. Every change is a
// read-modify-write of the stored vault under a lock that all running copies of Lumo share, so
// no copy overwrites another's change, and a save never drops or blanks a secret it did not set:
// a stored vault that cannot be read is left alone. A vault too big for one entry of the store is
// split into numbered parts that a head entry describes; the head is written last, so a reader
// sees the old vault or the new one, never a mixture. Error texts never carry secret bytes.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"
#include "platform/FileLock.h"
#include "records/VaultRecords.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

class VaultStore;
using records::VaultMap;

class Vault {
 public:
  // Told about a vault that cannot be read or saved (the error log and the analytics listen).
  using UnreadableSink = std::function<void(std::string_view error)>;

  // `lock_path` names the lock shared by every running copy ("<data folder>/vault" locks
  // "vault.lock"); its folder must exist.
  Vault(VaultStore& store, std::filesystem::path lock_path, base::Clock& clock, base::Logger& log,
        UnreadableSink on_unreadable = {});

  // The stored value of `name` when its trimmed form is not empty.
  std::optional<std::string> vault_get(std::string_view name);
  // Stores the trimmed value, or removes the name when it trims to empty. On failure the change
  // still holds in this process's copy and the error is "couldn't save to <store>: <error>".
  Result<void> vault_set(std::string_view name, std::string_view value);

  // Stores the trimmed value only when the store takes it: on failure nothing changes, not even
  // this process's copy, and the error is the one vault_set gives. For a secret the user is told
  // is saved (an agent connection's key), which must not seem saved while it lives in memory only.
  Result<void> vault_store(std::string_view name, std::string_view value);

  // The machinery, used directly by the removal of old keys and by tests.
  using Change = std::function<void(VaultMap&)>;
  // Read-modify-write under the shared lock; writes only when the map changed. Gives the map as
  // stored afterwards. Updates this process's copy either way (see vault_set).
  Result<VaultMap> change_vault(const Change& change);
  // The copy in memory, loaded on first use; `visit` runs under the cache lock.
  void with_cache(const std::function<void(const VaultMap&)>& visit);
  Result<FileLock> lock_vault();
  // The caller holds the lock for these three.
  Result<std::optional<VaultMap>> read_vault();
  Result<void> write_vault(const VaultMap& vault);
  void tidy_vault_parts(std::uint32_t generation, std::uint32_t first);
  void report_vault_unreadable(std::string_view error);
  // How the store is named to the user ("the keyring").
  std::string_view store_name() const;

  static constexpr std::uint32_t kMaxParts = 64;

 private:
  VaultMap load_vault();
  enum class OnFailure { KeepInMemory, Drop };
  Result<VaultMap> apply_change(const Change& change, OnFailure on_failure);
  Result<void> set_value(std::string_view name, std::string_view value, OnFailure on_failure);
  void ensure_loaded_locked();
  // The stored head entry's text, and the two halves of read_vault and write_vault around it.
  Result<std::optional<std::string>> read_head_text();
  Result<std::optional<VaultMap>> vault_of_head(const std::optional<std::string>& head_text);
  Result<void> write_vault_over(const VaultMap& vault, const std::optional<std::string>& head_text);

  VaultStore& m_store;
  std::filesystem::path m_lock_path;
  base::Clock& m_clock;
  base::Logger& m_log;
  UnreadableSink m_on_unreadable;

  std::mutex m_cache_lock;
  bool m_loaded = false;
  VaultMap m_cache;
};

// Deletes every entry of the vault in `store`: all its parts, of any generation, then the head.
// Gives how many entries were deleted; failures are skipped (the uninstall reports the count
// only). Takes no lock: it is for the removal of the application's data, when no copy runs.
std::size_t remove_vault_entries(VaultStore& store);

}  // namespace lumo::platform
