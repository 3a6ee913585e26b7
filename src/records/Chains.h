// Chained tasks: a job handed from agent to agent in steps. "chains.json" holds the list
// (indented); the `chain_list` reply is the same list in compact form.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::records {

struct ChainStep {
  std::string agent;  // a HarnessId text
  std::optional<std::string> model;
  std::optional<std::string> label;  // the model's name as shown
  std::optional<std::string> effort;
  std::string part;  // this step's part of the job, in the user's words
  bool plan = false;
  std::optional<std::string> helper;
  std::optional<std::string> sid;
  // "" (not started), "running", "waiting", "done", "blocked", "problems" or "cancelled".
  std::string status;
  std::optional<std::string> note;
  std::uint64_t started = 0;
  std::uint64_t ended = 0;

  bool operator==(const ChainStep&) const = default;
};

struct Chain {
  std::string id;  // "ch-" and 8 characters of a random UUID
  std::string folder;
  std::string job;
  std::vector<ChainStep> steps;
  std::uint64_t current = 0;  // index into `steps`
  std::string status;         // "running", "paused", "done" or "cancelled"
  // A hand-off reported before the step's turn ended: (status, note).
  std::optional<std::pair<std::string, std::string>> pending;
  std::uint64_t created = 0;
  std::uint64_t updated = 0;

  bool operator==(const Chain&) const = default;
};

// The writers give a Result so that a failed write can never be mistaken for an empty list: the
// owner of the file keeps the old file when writing fails.
// The `chain_list` reply.
Result<std::string> write_chain_list_json(const std::vector<Chain>& chains);
// The body of "chains.json".
Result<std::string> write_chains_json(const std::vector<Chain>& chains);

// The whole text of "chains.json"; one bad chain refuses the whole list.
Result<std::vector<Chain>> parse_chains_json(std::string_view text);

// How long a finished chain is kept after its last change.
inline constexpr std::uint64_t kChainKeepMs = 604'799'999;

// Drops, keeping the order of the rest, every chain that is neither "running" nor "paused" and
// whose later of "created" and "updated" lies more than kChainKeepMs before `now_ms`.
void prune_chains(std::vector<Chain>& chains, std::uint64_t now_ms);

}  // namespace lumo::records
