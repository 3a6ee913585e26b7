/*
 * Keeps an in-memory index of entries by path key and turns it into JSON only when it has changed.
 * Storing an entry or pruning one raises the changed flag; taking the text to write lowers it.
 * Lookups compare keys exactly, so callers should build them with agent_index_key first.
 */
#include "records/TailIndex.h"

#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::records {

template <>
struct RecordKeys<AgentIndexEntry> {
  static constexpr std::string_view name = "AgentIndexEntry";
  static constexpr bool array_form = true;
  static constexpr auto fields =
      std::make_tuple(required("size", &AgentIndexEntry::size), required("mtime", &AgentIndexEntry::mtime),
                      required("ino", &AgentIndexEntry::ino), required("offset", &AgentIndexEntry::offset),
                      required("head", &AgentIndexEntry::head), required("tail", &AgentIndexEntry::tail),
                      required("state", &AgentIndexEntry::state), key("ver", &AgentIndexEntry::ver));
};

// Both spellings of a path share one entry this way: "logs\a" becomes "logs/a". Letter case is
// kept.
std::string agent_index_key(std::string_view path) {
  std::string key(path);
  std::ranges::replace(key, '\\', '/');
  return key;
}

std::string write_tail_index_json(const AgentIndexMap& map) {
  return to_json_text(map);
}

Result<AgentIndexMap> parse_tail_index_json(std::string_view text) {
  return read_json<AgentIndexMap>(text);
}

// The entry is returned as a copy, so it stays valid after a later put or prune.
std::optional<AgentIndexEntry> agent_index_get(const AgentIndex& index, std::string_view key) {
  auto found = index.entries.find(std::string(key));
  if (found == index.entries.end()) return std::nullopt;
  return found->second;
}

void agent_index_put(AgentIndex& index, const std::string& key, AgentIndexEntry entry) {
  // An existing entry is replaced whole, and the index counts as changed even when the new entry
  // equals the old.
  index.entries.insert_or_assign(key, std::move(entry));
  index.changed = true;
}

std::vector<std::string> agent_index_keys(const AgentIndex& index) {
  std::vector<std::string> keys;
  keys.reserve(index.entries.size());
  for (const auto& [key, entry] : index.entries)
    keys.push_back(key);
  return keys;
}

std::size_t prune_agent_index(AgentIndex& index, const std::vector<std::string>& missing_keys) {
  std::size_t removed = 0;
  // Erasing gives 1 for a key that was there and 0 otherwise, so unknown or repeated keys do not
  // raise the count or cause a write.
  for (const auto& key : missing_keys)
    removed += index.entries.erase(key);
  if (removed > 0) index.changed = true;
  return removed;
}

std::optional<std::string> take_tail_index_write(AgentIndex& index) {
  if (!index.changed) return std::nullopt;
  // The pending change passes to the caller here: a second call gives nothing until another put,
  // or a prune that removes something.
  index.changed = false;
  return write_tail_index_json(index.entries);
}

}  // namespace lumo::records
