/*
 * Keeps the chains as one JSON array in the data folder and reads it afresh on every lookup, so
 * the chains handed out are snapshots that don't follow later changes. Both kinds of write go
 * through update_list, where a callback edits the parsed list and says whether the result is to be
 * stored. A change to a chain must therefore go through change_chain, which applies it to the
 * chain as the file has it now, not to the caller's older copy.
 */
#include "chains/ChainStore.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/JsonFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace lumo::chains {

namespace {

// The elements of the array that read as chains; each one that does not is logged, skipped and
// counted in `skipped`.
std::vector<records::Chain> chains_of_array(const nlohmann::ordered_json& array, base::Logger& log,
                                            std::size_t* skipped = nullptr) {
  std::vector<records::Chain> chains;
  const std::size_t left_out = platform::read_list_elements(
      array, "chains.json", "chain",
      [&](const std::string& one) -> Result<void> {
        std::vector<records::Chain> read = TRY(records::parse_chains_json(one));
        if (read.size() != 1) return Error("not one chain");
        chains.push_back(std::move(read.front()));
        return {};
      },
      log);
  if (skipped) *skipped += left_out;
  return chains;
}

}  // namespace

// The first 8 characters of a UUID are the hex digits before its first hyphen, which gives ids
// such as "ch-3f2a9c1e".
std::string new_chain_id() { return "ch-" + base::new_uuid_v4().substr(0, 8); }

std::optional<std::filesystem::path> ChainStore::chains_file_path() const {
  auto root = m_data.root();
  if (!root) return std::nullopt;
  return *root / "chains.json";
}

std::uint64_t ChainStore::now_ms() const { return m_clock.now_unix_ms(); }

std::vector<records::Chain> ChainStore::load_chains() const {
  auto path = chains_file_path();
  // A missing data root, a failed read and an empty array all give the same empty list.
  if (!path) return {};
  auto read = platform::read_json_file(*path, platform::JsonShape::Array, m_clock, m_log);
  if (!read || !*read) return {};
  return chains_of_array(**read, m_log);
}

std::optional<records::Chain> ChainStore::get_chain(std::string_view id) const {
  for (records::Chain& chain : load_chains())
    if (chain.id == id) return std::move(chain);
  return std::nullopt;
}

std::optional<records::Chain> ChainStore::find_chain(std::string_view sid) const {
  for (records::Chain& chain : load_chains()) {
    if (chain.status != "running" && chain.status != "paused") continue;
    // Only the current step's chat counts: with steps in chats A and B and current at 1, B finds
    // the chain and A doesn't. The bounds check also lets callers index steps[current] on the
    // result.
    if (chain.current < chain.steps.size() && chain.steps[chain.current].sid == sid) return std::move(chain);
  }
  return std::nullopt;
}

bool ChainStore::update_list(const ListChange& change) {
  auto path = chains_file_path();
  if (!path) return false;
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);
  bool changed = false;
  auto written = platform::update_json_file(
      *path, platform::JsonShape::Array,
      [&](nlohmann::ordered_json& value) -> Result<void> {
        std::size_t skipped = 0;
        std::vector<records::Chain> chains = chains_of_array(value, m_log, &skipped);
        // When the callback declines, the tree stays as it was read and update_list returns false,
        // just as for a failed write.
        if (!change(chains)) return {};
        // The chains that did not read are kept in the file set aside, not lost with the rewrite.
        if (skipped > 0)
          platform::set_file_aside(*path, fmt::format("{} chains could not be read", skipped), m_clock,
                                   m_log);
        std::string text = TRY(records::write_chains_json(chains));
        auto parsed = base::parse_json(text);
        if (!parsed) return Error("the chains could not be written");
        value = std::move(*parsed);
        changed = true;
        return {};
      },
      m_clock, m_log);
  if (!written) {
    m_log.line("[lumo] chains.json couldn't be written: " + written.error().message());
    return false;
  }
  return changed;
}

std::optional<records::Chain> ChainStore::change_chain(std::string_view id,
                                                       const std::function<void(records::Chain&)>& change) {
  const std::uint64_t now = now_ms();
  std::optional<records::Chain> changed;
  const bool written = update_list([&](std::vector<records::Chain>& chains) {
    // Pruning comes before the search because erasing elements would invalidate the iterator
    // found. If the id isn't found, the pruned list is dropped too.
    records::prune_chains(chains, now);
    auto found = std::find_if(chains.begin(), chains.end(), [&](const records::Chain& c) { return c.id == id; });
    if (found == chains.end()) return false;
    change(*found);
    found->updated = now;
    changed = *found;
    return true;
  });
  // The copy is filled before the file is written, so it may be set although the write failed.
  if (!written) return std::nullopt;
  return changed;
}

bool ChainStore::append_chain(const records::Chain& chain) {
  return update_list([&](std::vector<records::Chain>& chains) {
    chains.push_back(chain);
    return true;
  });
}

}  // namespace lumo::chains
