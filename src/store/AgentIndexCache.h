// The agent index "agent-index.json" in the data folder, with its cache in memory: for every
// agent session file read so far, where reading stopped, the fingerprint of what was read and
// the summary folded from it. The incremental readers put entries; whoever ends a batch of reads
// writes the index back once.
//
// One object serves the whole process: the application creates it and hands it to every reader,
// on any thread. Its one lock guards the entries and is never held while a session file is read
// or the index file is written.
#pragma once

#include "base/Clock.h"
#include "base/Forward.h"
#include "platform/Forward.h"
#include "records/TailIndex.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumo::store {

// "<home>/.lumo/agent-index.json"; nullopt without a home folder.
std::optional<std::filesystem::path> agent_index_path(const platform::DataFolder& data);

// Bytes of session files read through the index's readers since it was made: line bytes folded
// or looked at, and bytes digested for fingerprints.
struct SessionReadCounts {
  std::uint64_t line_bytes = 0;
  std::uint64_t digest_bytes = 0;
};

class AgentIndexCache {
 public:
  // `index_file` nullopt turns the index off: nothing is kept or written, and readers read
  // every file from the start. `log` hears of a failed write.
  AgentIndexCache(std::optional<std::filesystem::path> index_file, base::Clock& clock, base::Logger& log);
  explicit AgentIndexCache(const platform::DataFolder& data);
  AgentIndexCache(const AgentIndexCache&) = delete;
  AgentIndexCache& operator=(const AgentIndexCache&) = delete;

  const std::optional<std::filesystem::path>& index_file() const { return m_index_file; }
  base::Clock& clock() const { return m_clock; }
  base::Logger& log() const { return m_log; }

  // A copy of the entry kept for the key. The file is loaded on first use.
  std::optional<records::AgentIndexEntry> get(std::string_view key);
  // Inserts or replaces the key's entry and marks the index changed. Nothing is written.
  // `read_to_end` says the bytes past the entry's offset were read at the entry's stamp and
  // hold no complete line (a last line still being written): while the file keeps that stamp,
  // reading them again can't add anything. This is kept in memory only.
  void put(std::string_view key, records::AgentIndexEntry entry, bool read_to_end = false);
  // Whether the key's entry was put as read to the end.
  bool read_to_end(std::string_view key);
  // Writes the whole index when it changed since the last write; otherwise does nothing.
  // Failures are ignored: the entries reach the disk with the next change.
  void update_agent_index();
  // Removes the entries of files that are gone; returns how many.
  std::size_t prune_agent_index();

  SessionReadCounts read_counts() const;
  void count_reads(std::uint64_t line_bytes, std::uint64_t digest_bytes);

 private:
  // Loads the file the first time; the caller holds m_lock.
  records::AgentIndex& loaded();

  const std::optional<std::filesystem::path> m_index_file;
  base::Clock& m_clock;
  base::Logger& m_log;

  std::mutex m_lock;
  bool m_loaded = false;
  records::AgentIndex m_index;
  std::set<std::string, std::less<>> m_read_to_end;
  // Each write is numbered when its text is taken; an older text never replaces a newer one.
  std::uint64_t m_snapshots_taken = 0;

  std::mutex m_write_lock;
  std::uint64_t m_snapshot_written = 0;

  std::atomic<std::uint64_t> m_line_bytes{0};
  std::atomic<std::uint64_t> m_digest_bytes{0};
};

}  // namespace lumo::store
