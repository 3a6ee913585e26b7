/*
 * Pairs each harness id with its readiness, in kHarnessIds order, and asks for a model catalogue
 * only when the agent is ready, since that call may block.
 */
#include "store/AgentCatalogSnapshot.h"

namespace lumo::store {

std::vector<AgentChoice> agent_catalog_snapshot(AgentReadinessSource& readiness, AgentModels& models) {
  std::vector<AgentChoice> entries;
  for (records::HarnessId agent : records::kHarnessIds) {
    AgentChoice entry{agent, readiness.harness_readiness(agent), std::nullopt};
    if (entry.readiness == AgentReadiness::Ready) entry.catalog = models.agent_model_catalog(agent);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace lumo::store
