// The backend's answer to a spoken agent pick, checked against the agents that were offered: the
// agent with its model and effort, or why it can't be switched to.
#pragma once

#include "records/HarnessId.h"
#include "records/ModelCatalog.h"
#include "store/AgentCatalogSnapshot.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumo::harness {

struct AgentPick {
  struct Picked {
    records::HarnessId agent = records::HarnessId::Claude;
    std::optional<std::string> model_id;  // present together with model_label
    std::optional<std::string> model_label;
    std::optional<std::string> effort;
    bool operator==(const Picked&) const = default;
  };
  struct NotReady {
    records::HarnessId agent = records::HarnessId::Claude;
    store::AgentReadiness readiness = store::AgentReadiness::NotInstalled;  // never Ready
    bool operator==(const NotReady&) const = default;
  };
  struct Problem {
    records::HarnessId agent = records::HarnessId::Claude;
    // "ambiguous", "model_not_found", "unclear", "effort_not_supported" or "other_version".
    std::string kind;
    std::vector<std::string> options;  // model labels
    bool operator==(const Problem&) const = default;
  };
  struct UnclearAgent {
    bool operator==(const UnclearAgent&) const = default;
  };

  std::variant<Picked, NotReady, Problem, UnclearAgent> value;
  bool operator==(const AgentPick&) const = default;
};

// A label cut at its first " · " and trimmed: the variants of one model that differ only in
// their context window ("Sonnet 4.5" and "Sonnet 4.5 · 1M") share it.
std::string_view base_model_label(std::string_view label);

// The labels of the first 8 models (all when there are fewer): the options offered when the
// answer names none that resolve.
std::vector<std::string> first_model_labels(std::span<const records::ModelInfo> models);

// The answer's "agent", "model" (a model reference), "smaller_context", "effort", "problem" and
// "options", a key of another JSON type counting as absent. Pure.
AgentPick resolve_agent_pick(const nlohmann::ordered_json& answer, std::span<const store::AgentChoice> choices);

}  // namespace lumo::harness
