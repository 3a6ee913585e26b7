// Offered agents for the agent pick tests: an agent, its readiness and its models by label.
#pragma once

#include "harness/registry/AgentPick.h"
#include "records/ModelCatalog.h"
#include "store/AgentCatalogSnapshot.h"

#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace lumo::harness {

inline void PrintTo(const AgentPick& pick, std::ostream* out) {
  if (const auto* p = std::get_if<AgentPick::Picked>(&pick.value)) {
    *out << "Picked(" << records::harness_id_text(p->agent) << ", " << p->model_id.value_or("-") << ", "
         << p->model_label.value_or("-") << ", " << p->effort.value_or("-") << ")";
  } else if (const auto* n = std::get_if<AgentPick::NotReady>(&pick.value)) {
    *out << "NotReady(" << records::harness_id_text(n->agent) << ", " << static_cast<int>(n->readiness) << ")";
  } else if (const auto* q = std::get_if<AgentPick::Problem>(&pick.value)) {
    *out << "Problem(" << records::harness_id_text(q->agent) << ", " << q->kind << ",";
    for (const std::string& option : q->options)
      *out << " [" << option << "]";
    *out << ")";
  } else {
    *out << "UnclearAgent";
  }
}

}  // namespace lumo::harness

namespace lumo::harness::pick_test {

struct TestModel {
  std::string label;
  std::string id = {};  // the label, lowercased with "-" for blanks, when empty
  std::optional<std::uint64_t> context = std::nullopt;
  bool is_default = false;
};

inline records::ModelInfo test_model(const TestModel& model) {
  records::ModelInfo info;
  info.label = model.label;
  info.id = model.id;
  if (info.id.empty()) {
    for (char c : model.label)
      info.id.push_back(c == ' ' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  info.context = model.context;
  info.is_default = model.is_default;
  return info;
}

inline store::AgentChoice ready(records::HarnessId agent, const std::vector<TestModel>& models,
                                std::vector<std::string> effort_levels = {}) {
  records::ModelCatalog catalog;
  for (const TestModel& model : models)
    catalog.models.push_back(test_model(model));
  catalog.effort_levels = std::move(effort_levels);
  return {agent, store::AgentReadiness::Ready, std::move(catalog)};
}

// The picks the tests expect; a model's id is made from its label as test_model makes it.
inline AgentPick picked(records::HarnessId agent, std::optional<std::string> label = std::nullopt,
                        std::optional<std::string> effort = std::nullopt, std::string id = {}) {
  AgentPick::Picked pick{agent, std::nullopt, label, std::move(effort)};
  if (label) pick.model_id = id.empty() ? test_model({*label}).id : id;
  return {pick};
}
inline AgentPick problem(records::HarnessId agent, std::string kind, std::vector<std::string> options = {}) {
  return {AgentPick::Problem{agent, std::move(kind), std::move(options)}};
}

inline store::AgentChoice unready(records::HarnessId agent, store::AgentReadiness readiness) {
  return {agent, readiness, std::nullopt};
}

}  // namespace lumo::harness::pick_test
