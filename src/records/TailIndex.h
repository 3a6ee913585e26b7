// "agent-index.json": per agent session file, a fingerprint of what was read, where reading stopped
// and the summary so far. The file, its lock and the fingerprints are the store's; this is the form.
#pragma once

#include "base/Result.h"
#include "records/JsonValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::records {

struct AgentIndexEntry {
  std::uint64_t size = 0;    // the file's length when reading began
  std::uint64_t mtime = 0;   // its last-write time then, Unix ms
  std::uint64_t ino = 0;     // its identity (file index, below 2^53)
  std::uint64_t offset = 0;  // just after the last complete line folded into `state`
  std::string head;          // SHA-256 hex of [0, min(offset, 4096)), "" when unreadable
  std::string tail;          // SHA-256 hex of [max(0, offset - 4096), offset), "" when unreadable
  JsonValue state;           // the agent's summary record
  std::uint32_t ver = 0;     // the summary's version (kClaudeMetaVersion and kin)

  bool operator==(const AgentIndexEntry&) const = default;
};

// Session file key (path text with forward slashes) to entry.
using AgentIndexMap = std::map<std::string, AgentIndexEntry>;

// The key of a session file: its path with every backslash made a forward slash.
std::string agent_index_key(std::string_view path);

// The whole file: one compact object, no line break at the end; each entry a compact object with
// the eight keys in order. An entry reads from an object, or an array of at least the first
// seven values.
std::string write_tail_index_json(const AgentIndexMap& map);
// A key given twice keeps the later entry; a refused entry fails the whole text.
Result<AgentIndexMap> parse_tail_index_json(std::string_view text);

// The index as the store caches it: the entries and whether they changed since the last write.
struct AgentIndex {
  AgentIndexMap entries;
  bool changed = false;
};

std::optional<AgentIndexEntry> agent_index_get(const AgentIndex& index, std::string_view key);
// Stores or replaces the entry and marks the index changed, also when the entry is the same.
void agent_index_put(AgentIndex& index, const std::string& key, AgentIndexEntry entry);
// The keys, for the caller to test which files are gone (outside its lock).
std::vector<std::string> agent_index_keys(const AgentIndex& index);
// Removes the entries of the files found missing; marks the index changed when any was removed.
// Returns how many were removed.
std::size_t prune_agent_index(AgentIndex& index, const std::vector<std::string>& missing_keys);
// When the index changed: clears the mark and gives the text to write. Otherwise nothing.
std::optional<std::string> take_tail_index_write(AgentIndex& index);

}  // namespace lumo::records
