/*
 * Converts chained tasks to and from JSON text and drops old finished ones from a list. The two
 * writers share the key tables and differ only in layout, so the reply and the file carry the same
 * keys. `prune_chains` works on the caller's vector and leaves saving to the caller.
 */
#include "records/Chains.h"

#include "base/Clock.h"
#include "records/RecordReader.h"
#include "records/RecordWriter.h"

#include <algorithm>

namespace lumo::records {

template <>
struct RecordKeys<ChainStep> {
  static constexpr std::string_view name = "ChainStep";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("agent", &ChainStep::agent), key("model", &ChainStep::model), key("label", &ChainStep::label),
      key("effort", &ChainStep::effort), required("part", &ChainStep::part), key("plan", &ChainStep::plan),
      key("helper", &ChainStep::helper), key("sid", &ChainStep::sid), key("status", &ChainStep::status),
      key("note", &ChainStep::note), key("started", &ChainStep::started), key("ended", &ChainStep::ended));
};

// Each element of `steps` goes through the ChainStep table, so a step without `agent` or `part` is
// a bad chain as well.
template <>
struct RecordKeys<Chain> {
  static constexpr std::string_view name = "Chain";
  static constexpr bool array_form = true;
  static constexpr auto fields = std::make_tuple(
      required("id", &Chain::id), required("folder", &Chain::folder), required("job", &Chain::job),
      required("steps", &Chain::steps), required("current", &Chain::current),
      required("status", &Chain::status), key("pending", &Chain::pending),
      required("created", &Chain::created), key("updated", &Chain::updated));
};

Result<std::string> write_chain_list_json(const std::vector<Chain>& chains) {
  return to_json_text(chains);
}

Result<std::string> write_chains_json(const std::vector<Chain>& chains) {
  return to_json_text(chains, JsonStyle::Pretty);
}

Result<std::vector<Chain>> parse_chains_json(std::string_view text) {
  return read_json<std::vector<Chain>>(text);
}

void prune_chains(std::vector<Chain>& chains, std::uint64_t now_ms) {
  std::erase_if(chains, [&](const Chain& chain) {
    // Unfinished chains stay whatever their age. Any other status text, even an unknown one,
    // counts as finished.
    if (chain.status == "running" || chain.status == "paused") return false;
    // `updated` is an optional key and may be 0, in which case `created` decides.
    std::uint64_t last = std::max(chain.created, chain.updated);
    // A time after now counts as 0 ms ago.
    std::uint64_t age = base::ms_since(now_ms, last);
    // The limit itself is still kept: at an age of 604,799,999 ms the chain stays, at 604,800,000
    // ms, exactly seven days, it goes.
    return age > kChainKeepMs;
  });
}

}  // namespace lumo::records
