// A VaultStore in memory with the 2,560-byte entries of the Windows credential store, so the
// vault's splitting is exercised. Counts writes, and can be told to fail or to hold its readings.
#pragma once

#include "platform/VaultStore.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace lumo::testing {

// Keeps one head text and a map of parts, keyed by generation and part number, behind one mutex.
// The overridden methods are the store itself; the others let a test look at the contents, plant
// them, hold readings or switch failures on. Only read_head() waits while readings are held. The
// flag set by fail_reads() reaches read_head() and delete_all_parts(), while read_part() heeds
// neither the hold nor the flag.
class MemoryVaultStore final : public platform::VaultStore {
 public:
  static constexpr std::size_t kEntryLimit = 2560;

  Result<std::optional<std::string>> read_head() override {
    std::unique_lock guard(m_mutex);
    ++m_waiting;
    // wait() gives up the mutex while it blocks, so writes, waiting() and let_go() go on working
    // meanwhile. The head is taken after the wait, so a text set while a reading is held is the
    // one it returns.
    m_released.wait(guard, [this] { return !m_held; });
    --m_waiting;
    if (m_fail_reads) return Error("the store is gone");
    return m_head;
  }
  Result<void> write_head(std::string_view text) override {
    std::lock_guard guard(m_mutex);
    ++m_writes;
    // A head may have up to 5,120 bytes, twice what a part may. The write is counted before this
    // check, so a refused one shows in writes() too.
    if (text.size() > 2 * kEntryLimit) return Error("keychain write vault: the entry is too big");
    m_head = std::string(text);
    return {};
  }
  Result<void> delete_head() override {
    std::lock_guard guard(m_mutex);
    ++m_writes;
    m_head.reset();
    return {};
  }
  Result<std::optional<std::string>> read_part(std::uint32_t generation, std::uint32_t part) override {
    std::lock_guard guard(m_mutex);
    auto it = m_parts.find({generation, part});
    // A part that isn't there is a success holding none, not an error.
    if (it == m_parts.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> write_part(std::uint32_t generation, std::uint32_t part, std::string_view bytes) override {
    std::lock_guard guard(m_mutex);
    ++m_writes;
    if (m_fail_part_writes) return Error("keychain write vault part " + std::to_string(part) + ": refused");
    if (bytes.size() > kEntryLimit) return Error("keychain write vault part " + std::to_string(part) + ": too big");
    m_parts[{generation, part}] = std::string(bytes);
    return {};
  }
  Result<bool> delete_part(std::uint32_t generation, std::uint32_t part) override {
    std::lock_guard guard(m_mutex);
    // Tells whether the part was there. Deleting parts leaves writes() as it was, unlike
    // delete_head().
    return m_parts.erase({generation, part}) > 0;
  }
  Result<std::size_t> delete_all_parts() override {
    std::lock_guard guard(m_mutex);
    if (m_fail_reads) return Error("the store is gone");
    std::size_t count = m_parts.size();
    m_parts.clear();
    return count;
  }
  std::optional<std::size_t> entry_limit() const override { return kEntryLimit; }
  std::string_view display_name() const override { return "Credential Manager"; }

  // For the tests.
  // Readings wait from hold_reads() to let_go(): a keyring waiting to be unlocked, or one that
  // doesn't answer.
  void hold_reads() {
    std::lock_guard guard(m_mutex);
    m_held = true;
  }
  void let_go() {
    {
      std::lock_guard guard(m_mutex);
      m_held = false;
    }
    // Several readings may be held at once, so all are woken; waking one would leave the others
    // asleep.
    m_released.notify_all();
  }
  // How many readings wait now.
  int waiting() const {
    std::lock_guard guard(m_mutex);
    return m_waiting;
  }
  std::optional<std::string> head() const {
    std::lock_guard guard(m_mutex);
    return m_head;
  }
  void set_head(std::optional<std::string> text) {
    std::lock_guard guard(m_mutex);
    m_head = std::move(text);
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> parts() const {
    std::lock_guard guard(m_mutex);
    return m_parts;
  }
  void set_part(std::uint32_t generation, std::uint32_t part, std::string bytes) {
    std::lock_guard guard(m_mutex);
    // Passes by the entry limit, the failure flag and the write count, so a test can plant a part
    // that write_part() would refuse.
    m_parts[{generation, part}] = std::move(bytes);
  }
  int writes() const {
    std::lock_guard guard(m_mutex);
    return m_writes;
  }
  void fail_part_writes(bool fail) { m_fail_part_writes = fail; }
  void fail_reads(bool fail) { m_fail_reads = fail; }

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_head;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> m_parts;
  int m_writes = 0;
  bool m_fail_part_writes = false;
  bool m_fail_reads = false;
  bool m_held = false;
  int m_waiting = 0;
  std::condition_variable m_released;
};

}  // namespace lumo::testing
