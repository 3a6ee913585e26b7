#include "store/AgentIndexCache.h"

#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"

#include <string>
#include <utility>

namespace lumo::store {

namespace {

constexpr std::string_view kIndexFileName = "agent-index.json";

}  // namespace

std::optional<std::filesystem::path> agent_index_path(const platform::DataFolder& data) {
  auto root = data.root();
  if (!root) return std::nullopt;
  return *root / kIndexFileName;
}

AgentIndexCache::AgentIndexCache(std::optional<std::filesystem::path> index_file, base::Clock& clock,
                                 base::Logger& log)
    : m_index_file(std::move(index_file)), m_clock(clock), m_log(log) {}

AgentIndexCache::AgentIndexCache(const platform::DataFolder& data)
    : AgentIndexCache(agent_index_path(data), data.clock(), data.log()) {}

records::AgentIndex& AgentIndexCache::loaded() {
  if (!m_loaded) {
    m_loaded = true;
    // A missing, unreadable or malformed file counts as an empty index; it stays on disk as it
    // is until the next write replaces it.
    if (auto text = platform::read_file_retry(*m_index_file, m_clock)) {
      if (auto entries = records::parse_tail_index_json(*text)) m_index.entries = std::move(*entries);
    }
    m_index.changed = false;
  }
  return m_index;
}

std::optional<records::AgentIndexEntry> AgentIndexCache::get(std::string_view key) {
  if (!m_index_file) return std::nullopt;
  std::lock_guard lock(m_lock);
  return records::agent_index_get(loaded(), key);
}

void AgentIndexCache::put(std::string_view key, records::AgentIndexEntry entry, bool read_to_end) {
  if (!m_index_file) return;
  std::lock_guard lock(m_lock);
  records::agent_index_put(loaded(), std::string(key), std::move(entry));
  if (read_to_end)
    m_read_to_end.emplace(key);
  else if (auto it = m_read_to_end.find(key); it != m_read_to_end.end())
    m_read_to_end.erase(it);
}

bool AgentIndexCache::read_to_end(std::string_view key) {
  if (!m_index_file) return false;
  std::lock_guard lock(m_lock);
  return m_read_to_end.contains(key);
}

void AgentIndexCache::update_agent_index() {
  if (!m_index_file) return;
  std::optional<std::string> text;
  std::uint64_t snapshot = 0;
  {
    std::lock_guard lock(m_lock);
    text = records::take_tail_index_write(loaded());
    if (!text) return;
    snapshot = ++m_snapshots_taken;
  }
  // Two writers may overlap; the one holding the newer text must win, or entries put between
  // the two snapshots would be lost from the file while the index counts as written.
  std::lock_guard write_lock(m_write_lock);
  if (snapshot < m_snapshot_written) return;
  m_snapshot_written = snapshot;
  // The index lives in the data folder, which only its user may enter.
  (void)platform::create_dirs(m_index_file->parent_path(), platform::DirAccess::Private);
  // A cache: what a power loss takes is rebuilt from the agents' own files.
  (void)platform::write_file_atomic(*m_index_file, std::move(*text), platform::WriteAccess::Private,
                                    platform::Durability::Buffered, m_clock, m_log);
}

std::size_t AgentIndexCache::prune_agent_index() {
  if (!m_index_file) return 0;
  std::vector<std::string> keys;
  {
    std::lock_guard lock(m_lock);
    keys = records::agent_index_keys(loaded());
  }
  const std::vector<std::string> missing = platform::paths_missing(keys);
  std::lock_guard lock(m_lock);
  records::prune_agent_index(loaded(), missing);
  return missing.size();
}

SessionReadCounts AgentIndexCache::read_counts() const {
  return {m_line_bytes.load(std::memory_order_relaxed), m_digest_bytes.load(std::memory_order_relaxed)};
}

void AgentIndexCache::count_reads(std::uint64_t line_bytes, std::uint64_t digest_bytes) {
  m_line_bytes.fetch_add(line_bytes, std::memory_order_relaxed);
  m_digest_bytes.fetch_add(digest_bytes, std::memory_order_relaxed);
}

}  // namespace lumo::store
