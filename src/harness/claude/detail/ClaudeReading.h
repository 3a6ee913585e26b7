// What one Claude Code turn collects while it reads its process's output.
#pragma once

#include "harness/claude/ClaudeTurn.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::harness {

struct ClaudeDriver::Reading {
  ClaudeEventState events;
  std::vector<nlohmann::ordered_json> results;
  std::optional<nlohmann::ordered_json> last_result;
  bool text_streamed = false;
  bool usage_seen = false;
  std::uint64_t context_used = 0;
  std::optional<std::string> last_model;
  // Whether the turn's request is Claude Code's "/compact".
  bool compact_request = false;
  // Claude Code's words for a compaction that failed ("Compaction failed · ..."): the turn that
  // asked for it still ends as a success, with the conversation left whole, and the words come
  // again as a reply of its own making.
  std::optional<std::string> compact_error;
};

namespace detail {

// The `modelUsage` entry of the model: the first key that, cut at its first "[", equals the model
// or begins with it; failing that (or without a model) the entry with the most input and cache
// read tokens, the later on a tie. nullptr for an empty object.
const nlohmann::ordered_json* model_usage_for(const nlohmann::ordered_json& model_usage,
                                              const std::optional<std::string>& model);

}  // namespace detail

}  // namespace lumo::harness
