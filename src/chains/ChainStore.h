// The chains file "chains.json" in the data folder: plain reads, and the locked changes that
// every other chain operation builds on. Each change is one read-prune-change-write under the
// file's lock; a file that does not parse is set aside, never read as empty and overwritten.
#pragma once

#include "base/Forward.h"
#include "platform/Forward.h"
#include "records/Chains.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::chains {

// "ch-" and the first 8 characters of a random version-4 UUID.
std::string new_chain_id();

class ChainStore {
 public:
  // All must outlive the store.
  ChainStore(const platform::DataFolder& data, base::Clock& clock, base::Logger& log)
      : m_data(data), m_clock(clock), m_log(log) {}

  // "<home>/.lumo/chains.json"; none without a home folder.
  std::optional<std::filesystem::path> chains_file_path() const;

  // Every chain in file order; a chain that does not read is left out (logged), and a file that
  // is missing, unreadable or no JSON array gives none.
  std::vector<records::Chain> load_chains() const;
  // The first chain with the id.
  std::optional<records::Chain> get_chain(std::string_view id) const;
  // The first running or paused chain whose current step runs in the chat.
  std::optional<records::Chain> find_chain(std::string_view sid) const;

  // Prunes the list, applies `change` to the first chain with the id, stamps its `updated` and
  // writes the list back; the changed chain, or none (nothing written) when it is not there or
  // the file could not be read or written.
  std::optional<records::Chain> change_chain(std::string_view id, const std::function<void(records::Chain&)>& change);
  // Appends the chain at the end (without pruning); false when the file could not be written.
  bool append_chain(const records::Chain& chain);

  std::uint64_t now_ms() const;

 private:
  using ListChange = std::function<bool(std::vector<records::Chain>&)>;
  bool update_list(const ListChange& change);

  const platform::DataFolder& m_data;
  base::Clock& m_clock;
  base::Logger& m_log;
};

}  // namespace lumo::chains
