/*
 * Turns the backend's JSON answer into an AgentPick by checking it in a fixed order: agent,
 * readiness, stated problem, model, effort. The first check that fails decides the result, so
 * later keys are not read. The model travels as a position in the agent's model list, which lets
 * the context and effort steps swap it for a variant before its id and label are copied at the
 * end.
 */
#include "harness/registry/AgentPick.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/models/SpokenModelNames.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::harness {

namespace {

using records::ModelInfo;
using Json = nlohmann::ordered_json;

// The spaces belong to the separator, so a dot without them does not cut a label.
constexpr std::string_view kVariantSeparator = " \u00b7 ";

AgentPick problem(records::HarnessId agent, std::string kind, std::vector<std::string> options) {
  return AgentPick{AgentPick::Problem{agent, std::move(kind), std::move(options)}};
}

// Of the variants of the model at `index` (all models sharing its base label), the one with the
// largest context window, the last on ties, or with `smaller` the smallest, the first on ties.
std::size_t context_variant(std::span<const ModelInfo> models, std::size_t index, bool smaller) {
  // `index` must lie within `models`. With "Sonnet 4.5" at 200000 and "Sonnet 4.5 · 1M" at
  // 1000000, either index gives the second model, or the first when `smaller` is set.
  const std::string_view base = base_model_label(models[index].label);
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (base_model_label(models[i].label) != base) continue;
    if (!chosen) {
      chosen = i;
      continue;
    }
    // An unknown window counts as 0, so it loses to any known size when the largest is wanted and
    // wins when the smallest is.
    const std::uint64_t mine = models[i].context.value_or(0);
    const std::uint64_t best = models[*chosen].context.value_or(0);
    if (smaller ? mine < best : mine >= best) chosen = i;
  }
  // The model at `index` matches its own base label, so something has been chosen by now.
  return *chosen;
}

// The model that carries the effort as its label's suffix, for an agent without effort levels
// ("GPT-5 (low)", "GPT-5 (high)"): the variant of the chosen model, else of the default model,
// else of the first model with a suffix. Position into `models`, or none.
std::optional<std::size_t> effort_variant(std::span<const ModelInfo> models, std::optional<std::size_t> chosen,
                                          std::string_view effort) {
  std::optional<std::size_t> base_model = chosen;
  if (!base_model) {
    for (std::size_t i = 0; i < models.size() && !base_model; ++i)
      if (models[i].is_default) base_model = i;
  }
  // Reached only when no model is the default. A default without an effort suffix is kept as the
  // base and ends in none below.
  if (!base_model) {
    for (std::size_t i = 0; i < models.size() && !base_model; ++i)
      if (split_effort_label(models[i].label)) base_model = i;
  }
  if (!base_model) return std::nullopt;
  std::optional<EffortLabel> base_split = split_effort_label(models[*base_model].label);
  if (!base_split) return std::nullopt;
  for (std::size_t i = 0; i < models.size(); ++i) {
    std::optional<EffortLabel> split = split_effort_label(models[i].label);
    // From "GPT-5 (low)" with the effort "high", the base "GPT-5" matches both variants and the
    // effort picks "GPT-5 (high)". Both comparisons are exact, so case matters.
    if (split && split->base == base_split->base && split->effort == effort) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> first_model_labels(std::span<const ModelInfo> models) {
  constexpr std::size_t kOptionsOffered = 8;
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < models.size() && i < kOptionsOffered; ++i)
    labels.push_back(models[i].label);
  return labels;
}

// The result is a view into the text of `label` and is valid only as long as that text lives.
std::string_view base_model_label(std::string_view label) {
  const std::size_t cut = label.find(kVariantSeparator);
  if (cut != std::string_view::npos) label = label.substr(0, cut);
  return base::trim(label);
}

AgentPick resolve_agent_pick(const Json& answer, std::span<const store::AgentChoice> choices) {
  const std::string* agent_text = base::string_member(answer, "agent");
  std::optional<records::HarnessId> agent;
  if (agent_text) agent = records::harness_id_from_text(*agent_text);
  const store::AgentChoice* choice = agent ? find_choice(choices, *agent) : nullptr;
  // A missing agent, an unknown agent name and an agent that was not offered all end here.
  if (!choice) return AgentPick{AgentPick::UnclearAgent{}};
  if (choice->readiness != store::AgentReadiness::Ready)
    return AgentPick{AgentPick::NotReady{choice->agent, choice->readiness}};
  std::span<const ModelInfo> models = choice_models(*choice);

  // Only these two stated problems are passed on; with any other text the answer is still read as
  // a pick.
  if (const std::string* stated = base::string_member(answer, "problem");
      stated && (*stated == "ambiguous" || *stated == "model_not_found")) {
    std::vector<std::string> options;
    auto listed = answer.find("options");
    if (listed != answer.end() && listed->is_array()) {
      for (const Json& element : *listed) {
        if (!element.is_string()) continue;
        // References that match no model of this agent are skipped, and what is offered is the
        // model's own label, not the backend's reference.
        if (const ModelInfo* model = agent_model_by_ref(*choice, element.get_ref<const std::string&>()))
          options.push_back(model->label);
      }
    }
    if (options.empty()) options = first_model_labels(models);
    return problem(choice->agent, *stated, std::move(options));
  }

  std::optional<std::size_t> chosen;
  // An empty reference counts as no model named, which leaves the agent's default in place; one
  // that doesn't resolve is "unclear".
  if (const std::string* reference = base::string_member(answer, "model"); reference && !reference->empty()) {
    const ModelInfo* model = agent_model_by_ref(*choice, *reference);
    if (!model) return problem(choice->agent, "unclear", first_model_labels(models));
    auto smaller = answer.find("smaller_context");
    const bool want_smaller = smaller != answer.end() && smaller->is_boolean() && smaller->get<bool>();
    // The subtraction gives the position only because the pointer refers to an element of `models`
    // itself. Without "smaller_context" set to true, naming the smaller variant still yields the
    // one with the largest window.
    chosen = context_variant(models, static_cast<std::size_t>(model - models.data()), want_smaller);
  }

  std::optional<std::string> effort;
  if (const std::string* wanted = base::string_member(answer, "effort"); wanted && !wanted->empty()) {
    // Stays empty without a catalog, so any wanted effort then falls to the label check.
    std::span<const std::string> levels;
    if (choice->catalog) levels = choice->catalog->effort_levels;
    if (std::find(levels.begin(), levels.end(), *wanted) != levels.end()) {
      effort = *wanted;
    } else {
      const bool labels_carry_effort = std::any_of(
          models.begin(), models.end(), [](const ModelInfo& model) { return split_effort_label(model.label).has_value(); });
      // An agent that has effort levels must list the wanted one; suffixed labels are tried only
      // when it has no levels at all.
      if (!levels.empty() || !labels_carry_effort) return problem(choice->agent, "effort_not_supported", {});
      std::optional<std::size_t> variant = effort_variant(models, chosen, *wanted);
      if (!variant) return problem(choice->agent, "effort_not_supported", {});
      // The effort is now part of the chosen model, so `effort` stays unset. This may also pick a
      // model when the answer named none.
      chosen = variant;
    }
  }

  AgentPick::Picked picked{choice->agent, std::nullopt, std::nullopt, std::move(effort)};
  if (chosen) {
    picked.model_id = models[*chosen].id;
    picked.model_label = models[*chosen].label;
  }
  return AgentPick{std::move(picked)};
}

}  // namespace lumo::harness
