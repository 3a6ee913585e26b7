// The six agents with their readiness and, for a ready agent, its model catalogue: what the
// front end lists when it offers a choice of agent and model, and what a spoken agent pick is
// checked against.
#pragma once

#include "records/HarnessId.h"
#include "records/ModelCatalog.h"
#include "store/ContextFigures.h"

#include <optional>
#include <vector>

namespace lumo::store {

enum class AgentReadiness { NotInstalled = 0, NotSignedIn = 1, Ready = 2 };

// How ready each agent is, from the cached agent statuses. The turn runner implements it.
class AgentReadinessSource {
 public:
  virtual ~AgentReadinessSource() = default;
  virtual AgentReadiness harness_readiness(records::HarnessId agent) = 0;
};

// Every agent counts as not installed.
class NoAgentReadiness final : public AgentReadinessSource {
 public:
  AgentReadiness harness_readiness(records::HarnessId) override { return AgentReadiness::NotInstalled; }
};

// One agent offered to a choice. Where a list is searched for an agent, its first entry counts.
struct AgentChoice {
  records::HarnessId agent = records::HarnessId::Claude;
  AgentReadiness readiness = AgentReadiness::NotInstalled;
  std::optional<records::ModelCatalog> catalog;  // only for a ready agent
};

// Six entries in the agents' order (claude, codex, gemini, opencode, cursor, pi); the catalogue
// of a ready agent is that of its "default" account, its cache served whatever its age. Blocking:
// a catalogue may have to be built.
std::vector<AgentChoice> agent_catalog_snapshot(AgentReadinessSource& readiness, AgentModels& models);

}  // namespace lumo::store
