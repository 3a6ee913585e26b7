/*
 * Keeps a map of secrets in step between a credential store and a copy in memory. Reads use the
 * copy, filled on first use; changes go through apply_change, which reads the store afresh under
 * the file lock, applies the change, writes if the map differs and then refreshes the copy. The
 * head entry holds either the map's JSON or a description of numbered parts: generation, count,
 * length and SHA-256. New parts are written under a new generation before the head names them, and
 * the old generation is deleted only afterwards.
 */
#include "platform/Vault.h"

#include "base/Digest.h"
#include "base/Text.h"
#include "platform/VaultStore.h"

#include <fmt/format.h>

namespace lumo::platform {

using records::Head;

Vault::Vault(VaultStore& store, std::filesystem::path lock_path, base::Clock& clock, base::Logger& log,
             UnreadableSink on_unreadable)
    : m_store(store),
      m_lock_path(std::move(lock_path)),
      m_clock(clock),
      m_log(log),
      m_on_unreadable(std::move(on_unreadable)) {}

Result<FileLock> Vault::lock_vault() {
  auto lock = FileLock::acquire(m_lock_path, m_clock, std::chrono::seconds(10));
  if (!lock) {
    if (lock.error().kind() == base::ErrorKind::TimedOut)
      return Error("the vault is busy (another Lumo is saving it)");
    return lock.error().with_context("the vault's lock");
  }
  return lock;
}

std::string_view Vault::store_name() const {
  return m_store.display_name();
}

// This can run with the cache lock held, during a first load or after a failed change, so the sink
// must not read or change this vault: the mutex is not recursive and the call would deadlock.
void Vault::report_vault_unreadable(std::string_view error) {
  m_log.line(fmt::format("[secrets] the vault can't be read: {}", error));
  if (m_on_unreadable) m_on_unreadable(error);
}

VaultMap Vault::load_vault() {
  auto lock = lock_vault();
  if (!lock) {
    report_vault_unreadable(lock.error().message());
    return {};
  }
  auto vault = read_vault();
  if (!vault) {
    report_vault_unreadable(vault.error().message());
    return {};
  }
  return vault->value_or(VaultMap{});
}

void Vault::ensure_loaded_locked() {
  if (m_loaded) return;
  m_cache = load_vault();
  // A failed load counts as loaded too: the copy is then empty, names read as absent, and the
  // store is not tried again on each read. The next successful change replaces the copy with the
  // stored map.
  m_loaded = true;
}

void Vault::with_cache(const std::function<void(const VaultMap&)>& visit) {
  std::lock_guard guard(m_cache_lock);
  ensure_loaded_locked();
  visit(m_cache);
}

std::optional<std::string> Vault::vault_get(std::string_view name) {
  std::string value;
  {
    std::lock_guard guard(m_cache_lock);
    ensure_loaded_locked();
    auto it = m_cache.find(std::string(name));
    if (it != m_cache.end()) value = it->second;
  }
  if (base::is_blank(value)) return std::nullopt;
  return value;
}

Result<void> Vault::vault_set(std::string_view name, std::string_view value) {
  return set_value(name, value, OnFailure::KeepInMemory);
}

Result<void> Vault::vault_store(std::string_view name, std::string_view value) {
  return set_value(name, value, OnFailure::Drop);
}

Result<void> Vault::set_value(std::string_view name, std::string_view value, OnFailure on_failure) {
  std::string key(name);
  std::string trimmed(base::trim(value));
  // The lambda can run twice, on the stored map and, after a failure with KeepInMemory, on the
  // copy in memory. So it copies key and trimmed and must not move from them.
  auto saved = apply_change(
      [&](VaultMap& vault) {
        if (trimmed.empty())
          vault.erase(key);
        else
          vault[key] = trimmed;
      },
      on_failure);
  if (!saved) return saved.error().with_context(fmt::format("couldn't save to {}", m_store.display_name()));
  return {};
}

Result<VaultMap> Vault::change_vault(const Change& change) {
  return apply_change(change, OnFailure::KeepInMemory);
}

Result<VaultMap> Vault::apply_change(const Change& change, OnFailure on_failure) {
  // The shared lock first, the cache lock only after it is released: never both.
  auto saved = [&]() -> Result<VaultMap> {
    auto lock = TRY(lock_vault());
    // The head is read once: it gives the stored vault and the generation the write replaces.
    auto head_text = TRY(read_head_text());
    // A vault that doesn't read ends the change here, before any write, so the entries it holds
    // are not replaced by a map built without them.
    auto stored = TRY(vault_of_head(head_text));
    VaultMap vault = stored.value_or(VaultMap{});
    VaultMap before = vault;
    change(vault);
    if (vault == before) return vault;
    TRY(write_vault_over(vault, head_text));
    return vault;
  }();

  // A first load takes the file lock while holding the cache lock. Holding the file lock while
  // waiting here would reverse that order, and two threads could deadlock.
  std::lock_guard guard(m_cache_lock);
  if (saved) {
    // Replacing the whole copy also brings in what other processes have saved since the last load.
    m_cache = *saved;
    m_loaded = true;
    return saved;
  }
  report_vault_unreadable(saved.error().message());
  if (on_failure == OnFailure::Drop) return saved.error();
  // The change serves the rest of this run even though the store kept the old vault.
  if (!m_loaded) {
    m_cache.clear();
    // Marked loaded so that a later first read doesn't load the store over the change kept here.
    m_loaded = true;
  }
  change(m_cache);
  return saved.error();
}

Result<std::optional<std::string>> Vault::read_head_text() {
  auto head_text = m_store.read_head();
  if (!head_text) return head_text.error().with_context("read vault");
  return head_text;
}

Result<std::optional<VaultMap>> Vault::read_vault() {
  return vault_of_head(TRY(read_head_text()));
}

Result<void> Vault::write_vault(const VaultMap& vault) {
  return write_vault_over(vault, TRY(read_head_text()));
}

Result<std::optional<VaultMap>> Vault::vault_of_head(const std::optional<std::string>& head_text) {
  if (!head_text) return std::optional<VaultMap>();
  std::string_view text = base::trim(*head_text);
  if (text.empty()) return std::optional<VaultMap>();

  // A text that isn't a head description is taken as the whole vault in JSON, the form used when
  // it fits in one entry.
  auto head = records::vault_head_of(text);
  if (!head) {
    auto vault = records::parse_vault_json(text);
    if (!vault) return vault.error().with_context("vault parse");
    return std::optional<VaultMap>(std::move(*vault));
  }

  // A split head needs a part size to be checked against even when the store names no limit.
  const std::size_t part_size = m_store.entry_limit().value_or(2560);
  // The length must need exactly this many parts: with 2560 bytes a part, 3 parts allow 5121 to
  // 7680 bytes. Zero parts is ruled out first, so parts - 1 can't wrap.
  if (head->parts < 1 || head->parts > kMaxParts || head->len <= std::uint64_t(head->parts - 1) * part_size ||
      head->len > std::uint64_t(head->parts) * part_size)
    return Error(
        fmt::format("the vault's head is out of bounds ({} parts, {} bytes)", head->parts, head->len));

  std::string joined;
  for (std::uint32_t part = 1; part <= head->parts; ++part) {
    auto bytes = m_store.read_part(head->gen, part);
    if (!bytes) return bytes.error().with_context(fmt::format("read vault part {}", part));
    if (!*bytes) return Error(fmt::format("vault part {} of {} is missing", part, head->parts));
    if ((*bytes)->size() > part_size) return Error(fmt::format("vault part {} is too big", part));
    joined += **bytes;
  }
  if (joined.size() != head->len || base::sha256_hex(joined) != head->sha256)
    return Error("the vault's parts don't match their head");
  // Checked on the joined text only, because parts are cut at byte positions and a cut can fall
  // inside a character.
  if (!base::is_valid_utf8(joined)) return Error("vault parts: the joined parts are not valid UTF-8");
  auto vault = records::parse_vault_json(joined);
  if (!vault) return vault.error().with_context("vault parse");
  return std::optional<VaultMap>(std::move(*vault));
}

// The caller holds the file lock, and head_text must be the head stored now: it decides the new
// generation and which old parts are deleted.
Result<void> Vault::write_vault_over(const VaultMap& vault, const std::optional<std::string>& head_text) {
  std::optional<Head> old_head = head_text ? records::vault_head_of(*head_text) : std::nullopt;

  if (vault.empty()) {
    // An empty map is stored as no head at all. The parts it named go below, after the head, so no
    // head is left pointing at deleted parts.
    TRY(m_store.delete_head());
  } else {
    std::string text = records::write_vault_json(vault);
    auto limit = m_store.entry_limit();
    // An entry holds the head text as UTF-16 where the store is Windows' (2 bytes a unit); the
    // same rule keeps the split exact for every store with a limit.
    if (!limit || 2 * base::utf16_length(text) <= *limit) {
      TRY(m_store.write_head(text));
    } else {
      const std::size_t part_size = *limit;
      // Rounds up: 6000 bytes at 2560 a part make 3 parts, the last of 880 bytes. One part is
      // possible too: 1300 ASCII characters need 2600 bytes as UTF-16, too many for the head, but
      // fit one part as bytes.
      const std::size_t parts = (text.size() + part_size - 1) / part_size;
      if (parts > kMaxParts)
        return Error(
            fmt::format("the vault is too big for {} ({} bytes)", m_store.display_name(), text.size()));
      // A fresh number keeps the parts of the current head untouched, so if a part write fails
      // midway the old vault still reads. After 4294967295 the sum wraps to 0, which becomes 1.
      std::uint32_t generation = old_head ? old_head->gen + 1 : 1;
      if (generation == 0) generation = 1;
      for (std::size_t part = 1; part <= parts; ++part)
        TRY(m_store.write_part(generation, static_cast<std::uint32_t>(part),
                               std::string_view(text).substr((part - 1) * part_size, part_size)));
      // An interrupted earlier write may have used this generation with more parts; those past the
      // new count are removed.
      tidy_vault_parts(generation, static_cast<std::uint32_t>(parts + 1));
      Head head{1, generation, static_cast<std::uint32_t>(parts), text.size(), base::sha256_hex(text)};
      TRY(m_store.write_head(records::write_vault_head_json(head)));
    }
  }
  if (old_head) {
    tidy_vault_parts(old_head->gen, 1);
    // The generation before the old one is tried as well, in case its own tidying failed. Failures
    // here are only logged, since the new vault is already stored.
    tidy_vault_parts(old_head->gen - 1, 1);
  }
  return {};
}

void Vault::tidy_vault_parts(std::uint32_t generation, std::uint32_t first) {
  for (std::uint32_t part = first; part <= kMaxParts; ++part) {
    auto deleted = m_store.delete_part(generation, part);
    if (!deleted) {
      m_log.line(
          fmt::format("[secrets] tidy vault part {}:{}: {}", generation, part, deleted.error().message()));
      return;
    }
    // Parts are written in ascending order, so the first missing number is taken as the end.
    if (!*deleted) return;
  }
}

std::size_t remove_vault_entries(VaultStore& store) {
  auto parts = store.delete_all_parts();
  std::size_t removed = parts ? *parts : 0;
  // The head is tried even when the parts could not be deleted or it could not be read; it counts
  // only when it was there (deleting a missing head succeeds).
  auto head = store.read_head();
  bool present = head && *head;
  // The deletion stands first in the condition so that it runs even when the head wasn't seen.
  if (store.delete_head() && present) ++removed;
  return removed;
}

}  // namespace lumo::platform
